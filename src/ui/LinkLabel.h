#pragma once

#include <QLabel>

// A label that acts as a link: blue plain text on a transparent background,
// a pointing hand, and activation by mouse, Space or Enter and by assistive
// tools (it offers a press action).
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

    // What a click does; also the accessible press action.
    void activate();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_pressed = false;
};
