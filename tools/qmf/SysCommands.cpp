#include "SysCommands.h"

#include <QMFoundation/platform/QMBundle.h>
#include <QMFoundation/platform/QMFileManager.h>
#include <QMFoundation/platform/QMProcessInfo.h>
#include <QMFoundation/platform/QMURLPaths.h>

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace {

QString orNone(const QString &text)
{
    return text.isEmpty() ? u"none"_s : text;
}

QString localPath(const QUrl &url)
{
    return url.isEmpty() ? u"none"_s : url.toLocalFile();
}

int runSys(Invocation &invocation)
{
    if (!invocation.arguments().isEmpty())
        return invocation.usageError(u"unknown sys command \"%1\" (try mime or normalize)"_s.arg(
                invocation.arguments().first()));
    const std::shared_ptr<QMBundle> bundle = QMBundle::mainBundle();
    const std::pair<const char *, QString> lines[] = {
            {"System version", QMProcessInfo::operatingSystemVersionString()},
            {"Temporary directory", QDir::tempPath()},
            {"Application support", localPath(QMFileManager::applicationSupportDirectory())},
            {"Caches", localPath(QMFileManager::cachesDirectory())},
            {"Bundle name", orNone(bundle->bundleName())},
            {"Bundle version", orNone(bundle->bundleVersion())},
            {"Bundle short version", orNone(bundle->bundleShortVersion())},
            {"Bundle identifier", orNone(bundle->bundleIdentifier())},
    };
    for (const auto &[key, value] : lines)
        invocation.out << key << ": " << value << "\n";
    return 0;
}

int runMime(Invocation &invocation)
{
    if (invocation.arguments().isEmpty())
        return invocation.usageError(u"sys mime needs at least one PATH"_s);
    for (const QString &path : invocation.arguments())
        invocation.out << orNone(QMFileManager::MIMETypeForFileAtPath(path)) << "\n";
    return 0;
}

int runNormalize(Invocation &invocation)
{
    if (invocation.arguments().isEmpty())
        return invocation.usageError(u"sys normalize needs at least one URL"_s);
    // Every URL is checked before anything is printed, so a bad one leaves no partial output.
    QList<QUrl> urls;
    for (const QString &text : invocation.arguments()) {
        const QUrl url(text, QUrl::StrictMode);
        const QUrl result = url.isValid() ? SysCommands::normalized(url) : QUrl();
        if (result.isEmpty())
            return invocation.usageError(u"\"%1\" is not a URL that can be normalised"_s.arg(text));
        urls.append(result);
    }
    for (const QUrl &url : urls)
        invocation.out << url.toString(QUrl::FullyEncoded) << "\n";
    return 0;
}

} // namespace

QUrl SysCommands::normalized(const QUrl &url)
{
    return url.isLocalFile() ? QMURLPaths::normalizedFileURL(url)
                             : QMURLPaths::URLByNormalizingPath(url);
}

ToolCommand SysCommands::command()
{
    return ToolCommand::make(
            u"sys"_s, {}, {},
            u"Show the system version, standard directories and the application's bundle "
            "information; sys mime PATH..., sys normalize URL..."_s,
            runSys,
            {ToolCommand::make(u"mime"_s, {}, {u"PATH..."_s},
                               u"Usage: qmf sys mime PATH...\n\n"
                               "Prints the MIME type that each PATH's extension tells, one a "
                               "line (\"none\"\n"
                               "when it has none or it tells nothing). The files are not read."_s,
                               runMime),
             ToolCommand::make(u"normalize"_s, {}, {u"URL..."_s},
                               u"Usage: qmf sys normalize URL...\n\n"
                               "Prints each URL's normalised form, one a line: a file URL with "
                               "its path\n"
                               "cleaned and symbolic links resolved; any other URL reduced to "
                               "scheme, user,\n"
                               "host, port and cleaned path."_s,
                               runNormalize)});
}

void SysCommands::tourSection(QTextStream &out)
{
    out << "The running system and the places an application keeps its files (qmf sys):\n\n"
        << "    System version: " << QMProcessInfo::operatingSystemVersionString() << "\n"
        << "    Application support: " << localPath(QMFileManager::applicationSupportDirectory())
        << "\n";

    out << "\nURLs in canonical form (qmf sys normalize URL...):\n";
    for (const char *text : {"https://joe:secret@example.com:8443/a/./b/../c/?q=1#top",
                             "http://example.com/", "HTTP://Example.COM//docs//index.html"}) {
        out << "    " << text << "\n      -> "
            << SysCommands::normalized(QUrl(QString::fromUtf8(text))).toString() << "\n";
    }

    out << "\nMIME types from file extensions (qmf sys mime PATH...):\n";
    for (const char *name : {"notes.txt", "photo.JPG", "archive.tar.gz", "README"}) {
        const QString path = QString::fromUtf8(name);
        out << "    " << path.leftJustified(16)
            << orNone(QMFileManager::MIMETypeForFileAtPath(path)) << "\n";
    }

    QMError error;
    const QUrl directory = QMFileManager::createTemporaryDirectory(&error);
    if (directory.isEmpty()) {
        out << "\nNo temporary directory: " << error.localizedDescription() << "\n";
        return;
    }
    const QString path = directory.toLocalFile();
    const QUrl file = QMFileManager::createTemporaryFileWithExtension(u"txt"_s, "hello\n", &error);
    const QUrl alias = QUrl::fromLocalFile(path + u"/hello-alias"_s);
    const bool made = !file.isEmpty() && QMFileManager::createAliasAtURL(alias, file, &error);
    const QUrl resolved = made ? QMURLPaths::fileURLFromAliasAtURL(alias, &error) : QUrl();
    out << "\nA private temporary directory and file (0700 and 0600), and an alias (a symbolic\n"
           "link) to the file, resolved back: "
        << (resolved == QMURLPaths::normalizedFileURL(file) ? "the same file" : "a different file")
        << ".\n";
    QDir(path).removeRecursively();
    QFile::remove(file.toLocalFile());
}
