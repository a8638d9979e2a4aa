/*
 * Builds the widgets of the updater's window and gives them their texts. setupUi fills the
 * struct's pointers, null until then, and calls retranslateUi after the last button is made,
 * because that writes through those pointers. It is meant to run once, on a window that has no
 * layout yet. The window owns the widgets through Qt's parent links, so the struct deletes
 * nothing.
 */
#include "updaterform.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

void UpdaterForm::setupUi(QWidget *Updater)
{
    // A name the caller has already set is kept, so style sheets or lookups that rely on it go on
    // working.
    if (Updater->objectName().isEmpty())
        Updater->setObjectName(QString::fromUtf8("Updater"));
    Updater->resize(343, 318);

    gridLayout = new QGridLayout(Updater);
    gridLayout->setObjectName(QString::fromUtf8("gridLayout"));

    // Made without a parent: addLayout() below hands it to the grid, which then owns it.
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QString::fromUtf8("horizontalLayout"));
    btnSearch = new QPushButton(Updater);
    btnSearch->setObjectName(QString::fromUtf8("btnSearch"));
    horizontalLayout->addWidget(btnSearch);
    btnDownload = new QPushButton(Updater);
    btnDownload->setObjectName(QString::fromUtf8("btnDownload"));
    horizontalLayout->addWidget(btnDownload);
    gridLayout->addLayout(horizontalLayout, 0, 0, 1, 1);

    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QString::fromUtf8("verticalLayout"));
    textLog = new QTextEdit(Updater);
    textLog->setObjectName(QString::fromUtf8("textLog"));
    textLog->setReadOnly(true);
    verticalLayout->addWidget(textLog);
    btnInstall = new QPushButton(Updater);
    btnInstall->setObjectName(QString::fromUtf8("btnInstall"));
    verticalLayout->addWidget(btnInstall);
    btnAbout = new QPushButton(Updater);
    btnAbout->setObjectName(QString::fromUtf8("btnAbout"));
    verticalLayout->addWidget(btnAbout);
    gridLayout->addLayout(verticalLayout, 1, 0, 1, 1);

    retranslateUi(Updater);

    // Matches slots called on_<object name>_<signal> to the children by object name, so it has to
    // follow the setObjectName() calls.
    QMetaObject::connectSlotsByName(Updater);
}

// May be called again after a change of language, but not before setupUi has made the buttons.
void UpdaterForm::retranslateUi(QWidget *Updater)
{
    Updater->setWindowTitle(QCoreApplication::translate("Updater", "Updater", nullptr));
    btnSearch->setText(QCoreApplication::translate("Updater", "Search", nullptr));
    btnDownload->setText(QCoreApplication::translate("Updater", "Download", nullptr));
    btnInstall->setText(QCoreApplication::translate("Updater", "Install", nullptr));
    btnAbout->setText(QCoreApplication::translate("Updater", "About", nullptr));
}
