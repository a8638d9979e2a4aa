#ifndef CONSOLEOUTPUT_H
#define CONSOLEOUTPUT_H

#include <QString>

#include <cstdio>

// The tool's standard output or error. Redirected to a file or a pipe it carries UTF-8, as
// scripts and the tests read it. A Windows console shows its own code page (866 on a Russian
// system) instead, so there the text goes in wide, as the console shows any language.
class ConsoleOutput
{
public:
    enum class Stream { Output, Error };

    explicit ConsoleOutput(Stream stream);

    // Written at once, so that lines on the two streams keep their order and a long run shows how far it is.
    ConsoleOutput &operator<<(const QString &text);

private:
    FILE *file;
#ifdef Q_OS_WIN
    void *console = nullptr; // the console's handle, when the stream is one
#endif
};

#endif // CONSOLEOUTPUT_H
