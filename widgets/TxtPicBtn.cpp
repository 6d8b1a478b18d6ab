/*
 * Builds a small widget with a checkable picture button over a centred caption and a short
 * underline, and recolours all three together when the checked state changes. The button holds the
 * only state: a left press on the caption merely toggles it, and its toggled signal then drives
 * the restyling. Clicks, caption presses and state changes made by callers therefore end in the
 * same slot.
 */
#include "TxtPicBtn.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The selector matches only a button whose object name is "pushButton", so the name set in the
// constructor must stay in step. Passing both texts to one arg() call fills %1 and %2 in a single
// pass.
QString ButtonStyle(const QString& picture, const char* background)
{
    return QString("QPushButton#pushButton{\nimage:url(:/imgs/%1);\nborder-radius:10px;      \n"
                   "border:1px solid rgb(255, 255, 255); \nbackground-color:%2;\n}")
        .arg(picture, background);
}

}  // namespace

TxtPicBtn::TxtPicBtn(QWidget* parent) : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName("TxtPicBtn");
    resize(100, 90);
    setLayoutDirection(Qt::LeftToRight);

    m_gridLayout = new QGridLayout(this);
    m_gridLayout->setObjectName("gridLayout_2");
    m_gridLayout->setHorizontalSpacing(6);
    m_gridLayout->setVerticalSpacing(7);
    QMargins margins = m_gridLayout->contentsMargins();
    margins.setTop(3);
    m_gridLayout->setContentsMargins(margins);

    // Expanding spacers in columns 0 and 2 share the spare width and keep the fixed-size button
    // centred.
    m_gridLayout->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 0);
    pushButton = new QPushButton(this);
    pushButton->setObjectName("pushButton");
    pushButton->setCheckable(true);
    pushButton->setFlat(false);
    pushButton->setFixedSize(44, 44);
    pushButton->setStyleSheet(ButtonStyle("video_pre_grey.png", "rgba(255,255, 255, 255)"));
    m_gridLayout->addWidget(pushButton, 0, 1);
    m_gridLayout->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);

    m_verticalLayout = new QVBoxLayout();
    m_verticalLayout->setObjectName("verticalLayout");
    m_verticalLayout->setSpacing(3);
    label = new QLabel(this);
    label->setObjectName("label");
    label->setMaximumHeight(22);
    QFont font = label->font();
    font.setPointSize(10);
    font.setWeight(QFont::Normal);
    label->setFont(font);
    label->setStyleSheet("color:rgba(153,153,153,255);");
    label->setAlignment(Qt::AlignCenter);
    m_verticalLayout->addWidget(label);

    m_lineHolder = new QWidget(this);
    m_lineHolder->setObjectName("widget");
    m_lineHolder->setFixedHeight(3);
    auto* lineLayout = new QGridLayout(m_lineHolder);
    lineLayout->setObjectName("gridLayout");
    lineLayout->setSpacing(0);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    line = new QFrame(m_lineHolder);
    line->setObjectName("line");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(2);
    // Equal minimum and maximum pin the underline at 16 pixels, however wide the caption grows.
    line->setMinimumWidth(16);
    line->setMaximumWidth(16);
    line->setStyleSheet("color:rgba(255,255,255,255);");
    lineLayout->addWidget(line);
    m_verticalLayout->addWidget(m_lineHolder);
    m_gridLayout->addLayout(m_verticalLayout, 1, 0, 1, 3);

    label->installEventFilter(this);
    // toggled fires only on a real change of state, whether a user or code caused it.
    connect(pushButton, &QAbstractButton::toggled, this, &TxtPicBtn::SlotHandleClick);
}

void TxtPicBtn::SlotHandleClick(bool is_check)
{
    if (is_check) {
        // The picture name is read at each toggle, so assigning the field alone does not repaint
        // the button.
        pushButton->setStyleSheet(ButtonStyle(checkedPicture, "rgba(70,188, 213, 70)"));
        label->setStyleSheet("color:rgba(70,188,213,255);");
        line->setStyleSheet("color:rgba(70,188,213,255);");
    } else {
        pushButton->setStyleSheet(ButtonStyle(uncheckedPicture, "rgba(255,255, 255, 255)"));
        label->setStyleSheet("color:rgba(153,153,153,255);");
        line->setStyleSheet("color:rgba(255,255,255,255);");
    }
}

bool TxtPicBtn::eventFilter(QObject* watched, QEvent* event)
{
    if (watched->inherits("QLabel") && watched == label && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Restyling happens inside this call, through the toggled signal; returning true then
        // keeps the press from the label.
        pushButton->toggle();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
