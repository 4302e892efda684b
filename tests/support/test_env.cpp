/*
 * Swaps the process-wide services and environment variables for private ones before each test and
 * puts replacements back after it. The services are installed as pointers to members of the
 * fixture, so TearDown must detach them before the fixture dies. The file helpers work inside the
 * temporary HOME.
 */
#include "tests/support/test_env.h"

#include "orvane/platform/prompts.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvane::test {

void GlobalEnv::SetUp() {
    // Never touch the developer's keychain or real network from a test.
    static MemorySecretStore store;
    set_secret_store(&store);
    // Every test process (the helpers it starts too) plays one PC, whatever its HOME.
    set_pc_id_override(QString::fromLatin1(kTestPcId));
}

void TestEnv::SetUp() {
    home_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(home_->isValid());
    old_home_ = qgetenv("HOME");
    qputenv("HOME", home_->path().toUtf8());
    // qgetenv() gives an empty value for an unset variable too; the flag lets TearDown tell the
    // two apart.
    had_api_key_ = qEnvironmentVariableIsSet("OPENAI_API_KEY");
    old_api_key_ = qgetenv("OPENAI_API_KEY");
    qunsetenv("OPENAI_API_KEY");
    set_prompts(&prompts);
    set_secret_store(&secrets);
    set_desktop_opener(&opener);
    set_pc_id_override(QString::fromLatin1(kTestPcId));
}

void TestEnv::TearDown() {
    set_prompts(nullptr);
    set_desktop_opener(nullptr);
    set_clock(nullptr);
    set_pc_name_override({});
    set_pc_id_override(QString::fromLatin1(kTestPcId));
    // `secrets` dies with the fixture, so a store that lasts until the process ends takes its
    // place.
    static MemorySecretStore after;
    set_secret_store(&after);
    qputenv("HOME", old_home_);
    if (had_api_key_) qputenv("OPENAI_API_KEY", old_api_key_);
    else qunsetenv("OPENAI_API_KEY");
    // The folder is deleted only after HOME points elsewhere.
    home_.reset();
}

QString TestEnv::named_client(const QString& rel, const QString& name, int fiscal_year) const {
    const QString db = path(rel);
    QDir().mkpath(QFileInfo(db).absolutePath());
    // Creates the database and closes it at once; the repository below is given only the path.
    init_db(db).close();
    ClientSettings cs;
    cs.client_name = name;
    cs.fiscal_year = fiscal_year;
    ClientSettingsRepository(db).save(cs);
    return db;
}

QString TestEnv::write_file(const QString& rel, const QByteArray& bytes) const {
    const QString p = home_->filePath(rel);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    // An empty path tells the caller that the file could not be opened.
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(bytes);
    return p;
}

}  // namespace orvane::test
