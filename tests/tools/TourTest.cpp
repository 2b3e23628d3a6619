#include "QmfTestSupport.h"

#include <gtest/gtest.h>

using namespace QmfTestSupport;

// One run of the tour: each section shows its facility's result on the bundled data.
TEST(QmfTourTest, ShowsEverySection)
{
    const Outcome tour = runQmf(words("tour"));
    ASSERT_EQ(tour.status, 0) << qPrintable(tour.err);
    const char *const snippets[] = {
            "Usage: arc [-v | --verbose]",
            "Anna Maria Berg Lund",
            "-> AL",
            "Error. Unknown option: --verbose=yes",
            "QMEqualValues(1, \"1\")                   -> NO",
            "QMIsEmpty(QJsonObject())                -> YES",
            "\n4. Fuzzy matching\n=================\n",
            // q, m, s and r after 6, 0, 2 and 2 skipped units, minus the path's 28 units.
            "  $ qmf fuzzy --scores --limit 5 qmsr files.txt\n"
            "    872\ttools/qmf/SearchCommands.cpp\n",
            ". Version strings\n",
            "    1.0B\n    1.0a\n    1.0b\n    1.0\n    1.0.1\n    1.01\n",
            "    2.0b3  < 2.0b10\n",
            "    1.01   = 1.1\n",
            "\n7. List diffing\n===============\n",
            "  $ qmf diff tasks-monday.txt tasks-tuesday.txt\n"
            "    DEL: bump deps | OLD: (i: 3) ==> NEW: (i: 9223372036854775807)\n",
            "    move 2 to 0 -> [review patch, fix crash, triage bugs, write docs, tag release, "
            "plan "
            "sprint]\n",
            "    $ printf %s\\n first line  third, after an empty one\n"
            "    exit code 0, standard output split into lines by\n"
            "    QMSeparator (qmf run --lines):\n"
            "      1: first line\n"
            "      2: \n"
            "      3: third, after an empty one\n",
            " [alpha] [beta] [gamma]\n",
            "    -> false, domain QMCommandOperation, code 3, reason \"disk full\\n\"\n",
            "    2021-03-04T05:06:07.89100Z     -> ISO 8601, as RFC 3339 "
            "2021-03-04T05:06:07.891Z\n",
            "    2021-03-04T05:06:07Z           -> not a timestamp\n",
            "    -44m    44 minutes\n",
            "    -1000d  3 years\n",
            "     1  FileNotFound  The file %@ could not be found.\n",
            "    \tDescription: The file Photos/beach.jpg could not be found.\n",
            "Without the values nothing is substituted: The file %@ could not be found.\n",
            "\n11. Trees\n=========\n",
            // Moved and retitled nodes keep their instances.
            "is the old node: yes; the retitled one too: yes.\n",
            "  $ qmf tree --incremental outline-old.json outline-new.json\n"
            "    updated [n3]\n"
            "    will delete {0-1} in inbox\n",
            "  $ qmf tree --sort title --filter invoice outline-old.json outline-new.json\n"
            "    Archive\n      Invoice from Acme\n    Inbox\n      Invoice from Globex\n\n",
            "brings back the 6 nodes it hid from the copy the manager\n"
            "kept; the shown ones stay the same instances: yes.\n",
            "\n12. REST client\n===============\n",
            "  $ qmf http GET <server>/echo -p q=\"a b\" -p lang=en\n"
            "    HTTP/1.x 200 OK\n"
            "    (the server received GET /echo?lang=en&q=a%20b)\n",
            "    page 1: 1 2 3 4 5 6 7 8 9 10  (next page 2)\n"
            "    page 2: 11 12 13 14 15 16 17 18 19 20  (next page 3)\n"
            "    page 3: 21 22 23 24 25  (no next page)\n"
            "The first page's links told of 3 pages of 10 items; 3 pages were fetched.\n",
            "\n13. Key-value observation\n=========================\n",
            "    message observation valid: false\n"
            "    timer: name = \"Alan Turing\"\n"
            "    block: name setting old=\"Grace Hopper\" new=\"Alan Turing\"\n",
            "\n14. Files and the system\n========================\n",
            "    https://joe:secret@example.com:8443/a/./b/../c/?q=1#top\n"
            "      -> https://joe@example.com:8443/a/c\n",
            "    photo.JPG       image/jpeg\n",
            "resolved back: the same file.\n",
            "\n15. Credential store\n====================\n",
            "    generic\tjoe\tmail.example.com\n"
            "    internet\thttps://joe@example.com:8443/repo\n"
            "    internet\tssh://git@example.com/repo\n",
            // A single lookup without a port matches port 0 only; the list lookup any port.
            "    https://joe@example.com/repo         one: none, all: 1\n",
            "    ssh://git@example.com/repo           one: key, all: 1\n",
            "Create or update sets the password of the item it finds (n3w)",
            "    The specified item already exists in the keychain. (status -25299)\n",
            "Opening it with a wrong password:\n"
            "    The user name or passphrase you entered is not correct. (status -25293)\n",
            ". Network reachability\n",
            "(qmf reach 127.0.0.1):\n\n    reachable (kSCNetworkReachabilityFlagsReachable, "
            "kSCNetworkReachabilityFlagsIsLocalAddress, kSCNetworkReachabilityFlagsIsDirect)\n",
            "\n17. Object store\n================\n",
            "1960 ursula --sort year --descending\n"
            "    {\"objectID\":3,\"title\":\"The Dispossessed\",\"author\":\"Ursula K. Le Guin\","
            "\"year\":1974,\"rating\":4.4,\"available\":true,\"cover\":null}\n"
            "    {\"objectID\":1,\"title\":\"The Left Hand of Darkness\",",
            "--where \"available = NO\"\n    1\n",
            "    SQLite   The Dispossessed, The Left Hand of Darkness\n"
            "    XML      The Dispossessed, The Left Hand of Darkness\n"
            "    InMemory The Dispossessed, The Left Hand of Darkness\n",
            "    The Book attribute \"title\" needs a value.\nReopened, the store holds 5 books.\n",
            // The store written under version 1, migrated by version 2: the plan, the copy's
            // name (never the temporary directory) and the renamed and added values.
            "  $ qmf store migrate LibraryV2.momd shelf.sqlite3\n"
            "    1 -> 2: Book: add index on author\n"
            "    1 -> 2: Book: rename attribute rating to stars\n"
            "    1 -> 2: Book: add attribute language (string) (objects without a value get en)\n"
            "    1 -> 2: add entity Loan\n"
            "    migrated from version 1 to 2; the store as it was is kept at "
            "shelf.sqlite3.pre-migration\n"
            "  $ qmf store fetch LibraryV2.momd shelf.sqlite3 Book --sort year --limit 2\n"
            "    {\"objectID\":4,\"title\":\"Foundation\",\"author\":\"Isaac Asimov\","
            "\"year\":1951,\"stars\":4.2,\"available\":true,\"cover\":null,\"language\":\"en\"}\n"
            "    {\"objectID\":5,\"title\":\"Solaris\",",
    };
    for (const char *snippet : snippets)
        EXPECT_TRUE(tour.out.contains(QString::fromUtf8(snippet))) << snippet;
    // The loopback server's port changes from run to run; the tour never shows it.
    EXPECT_FALSE(tour.out.contains(QStringLiteral("127.0.0.1:")));
}
