#ifndef READYLINE_H
#define READYLINE_H

#include <QByteArray>

class QProcess;

// Reads a helper program's standard output until its last line says "ready", for timeoutMs
// at most; what came before that line goes to *before. Lines may end in CR LF, as Windows'
// text mode writes them.
[[nodiscard]] bool waitForReadyLine(QProcess &process, int timeoutMs, QByteArray *before = nullptr);

#endif // READYLINE_H
