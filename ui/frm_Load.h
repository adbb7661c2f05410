// The loading window and ShowLoadingStatus.
#pragma once

#include <QString>
#include <QWidget>

class QImage;
class QLabel;
class QMovie;
class QRegion;

// The borderless, half-transparent status window laid over the main window while it loads.
// Created by the first ShowLoadingStatus and kept until the program ends; it belongs to the
// application, not to the main window.
class TfrmLoad final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmLoad)

public:
    // programFolder: with a trailing separator; "loading.gif" is read from it.
    explicit TfrmLoad(const QString &programFolder);

    QLabel *imgLoading; // the animation, (0,222) 800 x 100
    QLabel *lbl1; // the status text, top left corner at (232,388)

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Loads and starts the animation; throws AppError when "loading.gif" cannot be read.
    void FormCreate();
    // The window without the pure black pixels of what it shows now.
    void updateMask();

    QString m_programFolder;
    QMovie *m_movie = nullptr;
};

// The pixels of image that are pure black (opaque RGB 0,0,0): those the loading window lets through.
QRegion blackPixels(const QImage &image);

// The window whose size and place the loading window takes (the main window), and the folder
// holding "loading.gif" (ProgramFolder, with a trailing separator; empty means the folder of
// the program file). The main window calls this before its first ShowLoadingStatus.
void setLoadingStatusOwner(QWidget *mainWindow, const QString &programFolder);
void setLoadingStatusOwner(QWidget *mainWindow);
// Puts a status text on the loading window (created at first use) and has it on screen before
// returning to the event loop; mode 1 hides it 200 ms later, any other mode leaves it shown.
void ShowLoadingStatus(const QString &text, int mode);
// Hides the loading window if it exists.
void HideLoadingStatus();
// The loading window, or null before the first ShowLoadingStatus.
TfrmLoad *LoadingWindow();

// Test seam: destroys the loading window so that the next ShowLoadingStatus creates it anew.
void destroyLoadingWindowForTests();
