// The port box of the main window and the text of the step panel it sits on: entries that say
// what each port is, while what the box hands on stays the port's path. Main thread.
#pragma once

#include "tools/PortList.h"

#include <QLineEdit>
#include <QObject>
#include <QString>

#include <vector>

class QComboBox;
class QLabel;

namespace korvo::app {

// The item data role under which each entry of the port box keeps its port's path.
inline constexpr int kPortPathRole = Qt::UserRole;

// The path of entry index: its kPortPathRole data, else (an entry added without one) its text.
QString PortPathAt(const QComboBox* box, int index);

// The port box's edit field. A port path tells itself from the others at its end (/dev/ttyUSB0
// and /dev/ttyUSB1, a by-id name's serial number and interface), so a path wider than the field
// shows its end, with "…" in front while the field is not being edited; the path itself stays
// as it is.
class TPortEdit : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;
    // The text as the field shows it now: the whole path while it fits or has the focus, else
    // "…" and as much of its end as fits.
    QString ShownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect TextRect() const;
};

// Takes over an editable combo box, giving it a TPortEdit. Its entries show PortDisplayText,
// while a picked entry puts only its path into the edit text, and completion offers paths. The
// drop-down list opens as wide as its longest entry, however narrow the box; the edit text is
// the box's tooltip.
class TPortBox : public QObject {
    Q_OBJECT
  public:
    explicit TPortBox(QComboBox* box);

    // Replaces the entries with ports. No entry is current afterwards, and the edit text, its
    // cursor and its selection stay as they were.
    void Fill(const std::vector<SerialPortInfo>& ports);
    // Sets the edit text, the cursor at its end.
    void SetText(const QString& text);

  private:
    void FitListWidth();

    QComboBox* FBox;
};

// Keeps the text of panel clear of box, a child of panel at its right: the text's area ends
// where the box starts, and a text too wide for it is cut short with "…" (the whole text is
// then the panel's tooltip). Follows the panel's size, font and text.
void KeepTextClearOf(QLabel* panel, const QWidget* box);

} // namespace korvo::app
