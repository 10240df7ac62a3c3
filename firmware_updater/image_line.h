#pragma once

#include <QLabel>

namespace kv {

// The line that names the firmware image an update writes: "Firmware: NAME (which), SIZE bytes".
// Where the window is too narrow for it, only the middle of the file name gives way ("…"); what
// stands around the name is always shown whole.
class ImageLine : public QLabel {
    Q_OBJECT
  public:
    explicit ImageLine(QWidget* parent = nullptr);

    // The line is before + name + after.
    void setParts(const QString& before, const QString& name, const QString& after);
    // Whether the name is cut to fit.
    bool isElided() const;

    // As wide as the whole line, so a window fitted to its content shows it whole; never less
    // than what stands around the name.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fit();
    QString before_;
    QString name_;
    QString after_;
};

} // namespace kv
