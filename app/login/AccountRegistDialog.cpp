/*
 * Lays out a frameless dialog from labels at fixed places and paints its rounded background
 * itself.
 */
#include "AccountRegistDialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

// translate gives the key itself back when it finds no translation, so a missing text shows up as
// its key.
QString Tr(const char* key)
{
    return QCoreApplication::translate("AccountRegistDialog", key);
}

// The parent owns the label and deletes it. Without a style the label keeps the look it inherits.
QLabel* Place(QWidget* parent, const char* name, QRect geometry, const QString& text = {}, const char* style = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    if (style)
        label->setStyleSheet(style);
    return label;
}

}  // namespace

AccountRegistDialog::AccountRegistDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("AccountRegistDialog");
    setWindowTitle(Tr("AccountRegistDialog"));
    resize(486, 165);

    Place(this, "label", {20, 10, 21, 21}, {}, "image:url(:/imgs/err.png)");
    QLabel* title = Place(this, "label_2", {45, 10, 271, 20}, Tr("CloudPlatformAccountRegistration"));
    QFont font = title->font();
    font.setPointSize(11);
    title->setFont(font);
    Place(this, "label_3", {50, 50, 71, 71}, {}, "image:url(:/imgs/2dcode.png)");
    Place(this, "label_4", {160, 35, 291, 21}, Tr("RegistrationTipsLine0"));
    Place(this, "label_5", {160, 57, 301, 20}, Tr("RegistrationTipsLine1"));
    Place(this, "label_6", {160, 80, 291, 20}, Tr("RegistrationTipsLine2"));
    Place(this, "label_7", {160, 100, 291, 20}, Tr("RegistrationTipsLine3"));
    auto* ok = new QPushButton(Tr("OK"), this);
    ok->setObjectName("pushButton");
    ok->setGeometry(340, 130, 75, 24);
    ok->setStyleSheet("QPushButton#pushButton{\nborder-radius:3px;      \nborder:1px solid #3DB3CC; \n"
                      "background-color: #3DB3CC;\ncolor:#FFFFFF;\n}");

    setWindowFlags(Qt::FramelessWindowHint);
    // Makes the window itself see-through, so the visible ground is what paintEvent draws.
    setAttribute(Qt::WA_TranslucentBackground);
    // 0 equals QDialog::Rejected, so exec() returns the same for OK as for Escape.
    connect(ok, &QPushButton::clicked, this, [this] { done(0); });
}

AccountRegistDialog::~AccountRegistDialog() = default;

void AccountRegistDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::white);
    // Outside the corner radius of 10 nothing is painted, and what lies behind the window shows
    // through.
    painter.drawRoundedRect(rect(), 10, 10);
}
