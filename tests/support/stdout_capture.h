#pragma once

#include <QByteArray>
#include <QString>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

// Captures what the process writes to standard output from construction until text().
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(STDOUT_FILENO);
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture()
    {
        restore();
        std::fclose(file_);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    QString text()
    {
        restore();
        std::rewind(file_);
        QByteArray bytes;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
            bytes.append(buf, static_cast<qsizetype>(n));
        return QString::fromUtf8(bytes);
    }
    // The captured lines that start with `prefix` (the test log may share the stream).
    QStringList lines_starting(const QString& prefix)
    {
        return text().split(QLatin1Char('\n')).filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix)));
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    FILE* file_;
    int saved_;
};
