#ifndef UPDATERFORM_H
#define UPDATERFORM_H

class QGridLayout;
class QHBoxLayout;
class QPushButton;
class QTextEdit;
class QVBoxLayout;
class QWidget;

// The window's widgets: two buttons above a read-only log, two more below it.
struct UpdaterForm
{
    QGridLayout *gridLayout = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QPushButton *btnSearch = nullptr;
    QPushButton *btnDownload = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QTextEdit *textLog = nullptr;
    QPushButton *btnInstall = nullptr;
    QPushButton *btnAbout = nullptr;

    void setupUi(QWidget *Updater);
    void retranslateUi(QWidget *Updater);
};

#endif // UPDATERFORM_H
