/*
 * Turns a QLabel into a link: mouse, keys and the accessible press action all end in activate,
 * which emits clicked. The mouse handlers pair a left press with a later release through
 * m_pressed, while a key press activates at once. Assistive tools come in through an accessible
 * interface that Qt gets from a factory, which the constructor registers.
 */
#include "ui/LinkLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

class LinkLabelAccessible : public QAccessibleWidget {
public:
    explicit LinkLabelAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? label()->text() : name;
        }
        return QAccessibleWidget::text(t);
    }
    // Press is the one action listed, and doAction ignores other names.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction())
            label()->activate();
    }

private:
    // The cast holds because linkLabelFactory makes this interface only for the class name
    // LinkLabel.
    LinkLabel* label() const { return static_cast<LinkLabel*>(widget()); }
};

QAccessibleInterface* linkLabelFactory(const QString& className, QObject* object) {
    if (className == QLatin1StringView("LinkLabel") && object && object->isWidgetType())
        return new LinkLabelAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void installAccessibleFactory() {
    // The initialiser runs once, at the first label, so later labels do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(linkLabelFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    installAccessibleFactory();
    setTextFormat(Qt::PlainText);
    setText(text);
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground, false);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 255));
    setPalette(p);
    setCursor(Qt::PointingHandCursor);
    // A QLabel takes no focus by default, and without focus no key would reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
}

void LinkLabel::activate() {
    emit clicked();
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_pressed) {
        // Cleared before activate, since receivers of clicked may run before that call returns.
        m_pressed = false;
        event->accept();
        // Like a button: letting go outside the label cancels the click.
        if (rect().contains(event->position().toPoint()))
            activate();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    // The keypad's Enter arrives with KeypadModifier set, so it is let in by name; Ctrl+Return and
    // the like go to QLabel.
    if (!event->modifiers() || (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter)) {
        switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            activate();
            return;
        default:
            break;
        }
    }
    QLabel::keyPressEvent(event);
}
