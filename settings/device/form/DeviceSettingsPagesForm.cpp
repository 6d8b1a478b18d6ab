#include "settings/device/form/DeviceSettingsPagesForm.h"

#include <QCoreApplication>
#include <QTabWidget>
#include <QWidget>

namespace Ui {

namespace {

QWidget* WhitePage(const char* name)
{
    auto* page = new QWidget();
    page->setObjectName(name);
    page->setStyleSheet(QStringLiteral("#%1{background:#FFFFFF;}").arg(QLatin1String(name)));
    return page;
}

QString Tr(const char* key)
{
    return QCoreApplication::translate("SingleDeviceSettings", key);
}

}  // namespace

void DeviceSettingsPagesForm::setupPages(QTabWidget* tabWidget)
{
    tab_3 = WhitePage("tab_3");
    tabWidget->addTab(tab_3, QString());
    tab_7 = WhitePage("tab_7");
    tabWidget->addTab(tab_7, QString());
    tab_4 = WhitePage("tab_4");
    tabWidget->addTab(tab_4, QString());
    tab_6 = WhitePage("tab_6");
    tabWidget->addTab(tab_6, QString());
}

void DeviceSettingsPagesForm::retranslatePages(QTabWidget* tabWidget)
{
    tabWidget->setTabText(tabWidget->indexOf(tab_3), Tr("长电"));
    tabWidget->setTabText(tabWidget->indexOf(tab_7), Tr("低功耗"));
    tabWidget->setTabText(tabWidget->indexOf(tab_4), Tr("页"));
    tabWidget->setTabText(tabWidget->indexOf(tab_6), Tr("页"));
}

}  // namespace Ui
