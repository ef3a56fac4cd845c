// The main window's widgets in Qt: the form laid out as designed, showing what its TForm1 tells it
// and handing the user's actions to it.
#pragma once

#include "app/UFormView.h"

#include <QColor>
#include <QWidget>

#include <array>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TImage;
namespace korvo::app {
class TPortBox;
}

// The colours of the step panels as Qt shows them.
QColor PanelColour(TLight light);
// The system's colour of button surfaces: every panel's normal colour.
QColor ButtonFace();

class TForm1Qt : public QWidget, public TFormView {
    Q_OBJECT
  public:
    // Main thread. Builds the controls, hidden; Timer1 runs.
    TForm1Qt();

    void SetCaption(const std::string& text) override;
    void SetPanelText(TPanel panel, const std::string& text) override;
    void Paint(TPanel panel, TLight light) override;
    void SetButtonText(TButton button, const std::string& text) override;
    void EnableButton(TButton button, bool enabled) override;
    void EnablePortBox(bool enabled) override;
    std::string PortBoxText() const override;
    void SetPortBoxText(const std::string& text) override;
    void SetPortList(const std::vector<SerialPortInfo>& ports) override;
    void SetBarRange(int maximum) override;
    void SetBarPosition(int position) override;
    void ShowBar(bool shown) override;
    void StartTimer1() override;
    void StopTimer1() override;
    void Tell(const std::string& text) override;
    bool Ask(const std::string& text) override;
    TFAbout* CreateAbout() override;

    QLabel* Panel(TPanel panel) const { return FPanels[static_cast<int>(panel)]; }

    // Controls, named as the window's form names them.
    QWidget* Panel1;
    QLabel* PanelDipSwitch;
    QLabel* PanelRS232;
    QLabel* PanelFndKorvo;
    QLabel* PanelClrMemory;
    QLabel* PanelProg;
    QLabel* PanelKoniecProg;
    QComboBox* ComboBox1;
    korvo::app::TPortBox* PortBox; // the port box's entries and edit field
    QProgressBar* Bar;
    TImage* Image1;
    QWidget* PanelDolny;
    QPushButton* ButDalej;
    QPushButton* ButStop;
    QPushButton* Button1;
    QPushButton* ButInfo;
    QTimer* Timer1;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void BuildControls();
    QPushButton* Button(TButton button) const;

    std::array<QLabel*, kPanelCount> FPanels{};
    bool FSizedToFrame = false;
};
