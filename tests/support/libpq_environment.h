#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// Sets libpq's own variables ("NAME=value") for one case, as a workstation's environment
// would, and takes them away again.
class LibpqEnvironment {
public:
    explicit LibpqEnvironment(const QStringList& pairs)
    {
        for (const QString& pair : pairs) {
            const QByteArray name = pair.section(QLatin1Char('='), 0, 0).toUtf8();
            names_.push_back(name);
            qputenv(name.constData(), pair.section(QLatin1Char('='), 1).toUtf8());
        }
    }
    ~LibpqEnvironment()
    {
        for (const QByteArray& name : names_)
            qunsetenv(name.constData());
    }
    LibpqEnvironment(const LibpqEnvironment&) = delete;
    LibpqEnvironment& operator=(const LibpqEnvironment&) = delete;

private:
    std::vector<QByteArray> names_;
};
