// What a projector window asks of the window that opened it: to take it out
// of its list of projectors. A projector never removes itself; Escape, its
// close button, its menu's close entry, the loss of its screen and the end
// of its source all come here through the projector.
//
// GUI thread only.
#pragma once

class QObject;

class ProjectorContrl {
public:
    virtual ~ProjectorContrl() = default;
    // Takes projector out of the owner's list and deletes it later; a
    // projector the owner does not hold is ignored.
    virtual void removeProjector(QObject* projector) = 0;
};
