#include "app/credential_store.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>

namespace {

// Runs a keychain job to its end with a local event loop; the job is ours to delete.
// A job may also finish inside start(), before the loop runs.
void run_job(QKeychain::Job& job, const QString& login)
{
    job.setAutoDelete(false);
    job.setKey(login);
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);  // no second click while we wait
}

std::optional<QString> failure_text(const QKeychain::Job& job, bool missing_entry_is_fine)
{
    if (job.error() == QKeychain::NoError || (missing_entry_is_fine && job.error() == QKeychain::EntryNotFound))
        return std::nullopt;
    return job.errorString();
}

}  // namespace

StoredPassword read_password(const QString& login)
{
    QKeychain::ReadPasswordJob job(QString::fromLatin1(CREDENTIAL_SERVICE));
    run_job(job, login);
    if (job.error() == QKeychain::NoError)
        return {job.textData(), std::nullopt};
    return {std::nullopt, failure_text(job, true)};
}

std::optional<QString> write_password(const QString& login, const QString& password)
{
    QKeychain::WritePasswordJob job(QString::fromLatin1(CREDENTIAL_SERVICE));
    job.setTextData(password);
    run_job(job, login);
    return failure_text(job, false);
}

std::optional<QString> remove_password(const QString& login)
{
    QKeychain::DeletePasswordJob job(QString::fromLatin1(CREDENTIAL_SERVICE));
    run_job(job, login);
    return failure_text(job, true);
}
