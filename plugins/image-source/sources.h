// Registration functions of the module's source types, in registration order.
#pragma once

void RegisterColorSource();
void RegisterPpcsSource();
