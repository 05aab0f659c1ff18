// Key stores: creation, the store file and its damage, keys in the list, passphrases,
// serialised writers, the search for this machine's stores.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <tavo/json.h>

#include <tavo/errors.h>

#include "keymanager/keymanager_internal.h"
#include "km_fixture.h"

using namespace kmtest;
namespace fs = std::filesystem;

namespace {

// Store calls use this location directly; checks on the files themselves go through the fixture's
// path helpers.
constexpr const char *kSystem = TAVO_KEYSTORE_SYSTEM_LOCATION;

class Store : public KeyManager {
 protected:
  void SetUp() override {
    KeyManager::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it has to be asked
    // about here before going on.
    if (HasFatalFailure()) return;
    // The machine's uuid is part of the path of its store file, so every file helper below depends
    // on it being set.
    uuid = TAVOShareMachineUuidGet();
    ASSERT_FALSE(uuid.empty());
  }
  std::unique_ptr<KeyStore> Load(const std::string &where = kSystem) {
    return std::unique_ptr<KeyStore>(KeyStore::load_instance(where));
  }
  // Reads the store file as plain JSON, past the KeyStore class, so a test can compare what is on
  // disk with what an object holds in memory.
  Json::Value File() {
    Json::Value v;
    EXPECT_TRUE(v.fromFile(SystemStoreFile(uuid)));
    return v;
  }
  void WriteFile(const Json::Value &v) { tavotest::WriteText(SystemStoreFile(uuid), v.toStyledString(), 0600); }
  /* A valid store file with the given share list. */
  Json::Value Valid(const Json::Value &list = Json::Value(Json::objectValue)) {
    // The damage tests start from this document and change one thing at a time. The passphrase
    // member holds a hash, never the passphrase itself.
    Json::Value v(Json::objectValue);
    v["version"] = 1;
    v["passphrase"] = tavo::km::hash_passphrase("store pass A");
    v["eject_after_boot"] = false;
    v["share_list"] = list;
    return v;
  }
  // Builds one share_list entry. Type 1 may be combined with auto_mount, type 0 may not, and the
  // damage test below uses -1 and 2 as types that are refused.
  static Json::Value Entry(int type, bool autoMount) {
    Json::Value e(Json::objectValue);
    e["encrypt_type"] = type;
    e["auto_mount"] = autoMount;
    return e;
  }
  std::string uuid;
};

TEST_F(Store, InitMakesAPrivateStoreAndNeverOverwritesOne) {
  ASSERT_EQ(TAVOShareKeyStoreInit("store pass A", kSystem), 0);
  EXPECT_EQ(Mode(SystemStoreFile(uuid)), 0600);
  EXPECT_EQ(Mode(SystemStoreDir(uuid)), 0700);
  EXPECT_EQ(Mode(Path(std::string(kSystem) + "/@keystore")), 0700);
  Json::Value v = File();
  EXPECT_EQ(v["version"].asInt(), 1);
  EXPECT_TRUE(tavo::km::passphrase_matches("store pass A", v["passphrase"].asString()));
  EXPECT_FALSE(v["eject_after_boot"].asBool());
  EXPECT_TRUE(v["share_list"].isObject() && v["share_list"].empty());
  EXPECT_EQ(tavotest::ReadText(SystemStoreFile(uuid)).find("store pass A"), std::string::npos);

  // The whole text is kept so that the refused second init can be shown to have changed nothing,
  // not even the layout.
  std::string first = tavotest::ReadText(SystemStoreFile(uuid));
  EXPECT_EQ(TAVOShareKeyStoreInit("store pass B", kSystem), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_FILE_EXISTS);
  EXPECT_EQ(tavotest::ReadText(SystemStoreFile(uuid)), first);

  // The third argument names the store's own folder, so an empty name, a parent reference and a
  // name with a slash are all refused.
  for (const char *name : {"", "..", "a/b"}) {
    EXPECT_EQ(TAVOShareKeyStoreInit("store pass A", kSystem, name), -1) << name;
    EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  }
  EXPECT_EQ(TAVOShareKeyStoreInit("store pass A", "", "name"), -1);
}

TEST_F(Store, InitRefusesAPlantedLinkInsteadOfTheKeystoreFolder) {
  std::string share = Volume1() + "/docs", outside = Volume1() + "/outside";
  fs::create_directories(share);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, share + "/@keystore");
  EXPECT_EQ(TAVOShareKeyStoreInit("store pass A", share), -1);
  // An empty target proves that nothing was written through the link before the call gave up.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(LogHas("failed to prepare"));
}

TEST_F(Store, WriteAndLoadKeepEverything) {
  ASSERT_EQ(TAVOShareKeyStoreInit("store pass A", kSystem), 0);
  auto store = Load();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get_location(), kSystem);
  EXPECT_EQ(store->get_path(), SystemStoreDir(uuid));
  Key a("uuid-a", store->get_path(), KEY_CYPHER_MACHINE_KEY), b("uuid-b", store->get_path(), KEY_CYPHER_PASSPHRASE);
  // The key that gets the mark is the machine-key one, because a passphrase key with it would
  // count as a conflict on loading.
  a.set_mount_on_boot(true);
  a.set_description("boot me");
  store->set_key(&a);
  store->set_key(&b);
  // A null key is ignored, and the two keys set before it stay.
  store->set_key(nullptr);
  store->set_eject_after_boot(true);
  ASSERT_TRUE(store->write_cfg());
  EXPECT_EQ(Mode(SystemStoreFile(uuid)), 0600);
  store.reset();

  // The first object was released, so everything checked from here on has been through the file.
  store = Load();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->get_eject_after_boot());
  EXPECT_TRUE(store->verify_passphrase("store pass A"));
  std::unique_ptr<Key> got(store->find_key("uuid-a"));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->get_mount_on_boot());
  EXPECT_EQ(got->get_description(), "boot me");
  // A key's file is the store's folder plus the share uuid, which is why the loader has to be
  // strict about uuids.
  EXPECT_EQ(got->get_key_path(), SystemStoreDir(uuid) + "/uuid-a");
  EXPECT_TRUE(store->has_key("uuid-b"));
  EXPECT_FALSE(store->has_key("uuid-c"));
  // An unknown uuid gives null, so callers have to test the result before using it.
  EXPECT_EQ(store->find_key("uuid-c"), nullptr);
}

TEST_F(Store, SetKeyReplacesAndMovesToTheEnd) {
  // This store is built in memory and never written, as only the order of its list matters.
  KeyStore store(kSystem, uuid);
  Key a("uuid-a", store.get_path(), KEY_CYPHER_PASSPHRASE), b("uuid-b", store.get_path(), KEY_CYPHER_PASSPHRASE);
  store.set_key(&a);
  store.set_key(&b);
  Key again("uuid-a", store.get_path(), KEY_CYPHER_MACHINE_KEY);
  // Setting a known uuid drops the old entry and appends the new one: the list goes from a, b to
  // b, a, and still has two keys.
  store.set_key(&again);
  auto keys = store.get_keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.front().get_share_uuid(), "uuid-b");
  EXPECT_EQ(keys.back().get_share_uuid(), "uuid-a");
  EXPECT_EQ(keys.back().get_cypher_type(), KEY_CYPHER_MACHINE_KEY);
}

TEST_F(Store, DamagedStoreFilesDoNotLoad) {
  ASSERT_EQ(TAVOShareKeyStoreInit("store pass A", kSystem), 0);
  // These helpers change or remove one member of a valid document, so each message can be traced
  // to a single cause.
  auto with = [&](const char *member, const Json::Value &value) {
    Json::Value v = Valid();
    v[member] = value;
    return v.toStyledString();
  };
  auto without = [&](const char *member) {
    Json::Value v = Valid();
    v.removeMember(member);
    return v.toStyledString();
  };
  // A member of the wrong type is reported as missing: version "1" as text gives "version is
  // missing", while the number 2 is read and then refused as a bad version.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"{ not json", "read failed, Bad message"},
      {"[1, 2]", "not Json object"},
      {without("version"), "version is missing"},
      {with("version", "1"), "version is missing"},
      {with("version", 2), "bad version 2"},
      {without("passphrase"), "passphrase is missing"},
      {with("passphrase", "$1$Qe7Lw2Hd$abcdefghijklmnopqrstuv"), "malformated passphrase"},
      {with("passphrase", "store pass A"), "malformated passphrase"},
      {with("eject_after_boot", "no"), "eject_after_boot is missing"},
      {with("share_list", Json::Value(Json::arrayValue)), "share_list is not Json object"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    tavotest::WriteText(SystemStoreFile(uuid), c.text, 0600);
    // The log is cleared for each case, because several share a message and an earlier one would
    // otherwise satisfy the check.
    LogClear();
    EXPECT_EQ(Load(), nullptr);
    EXPECT_TRUE(LogHas("failed to load " + SystemStoreFile(uuid) + " ("));
    EXPECT_TRUE(LogHas(c.message + ")"));
  }
  // A missing file takes the same path as an unreadable one: null from the load and the system's
  // error text in the log.
  unlink(SystemStoreFile(uuid).c_str());
  EXPECT_EQ(Load(), nullptr);
  EXPECT_TRUE(LogHas("read failed, No such file or directory"));
}

// One bad entry must not cost the others: the store still loads and keeps the two good keys. No
// key files exist here, so loading does not need them either.
TEST_F(Store, DamagedKeyEntriesAreSkipped) {
  Json::Value list(Json::objectValue);
  list["good-0"] = Entry(0, false);
  list["good-1"] = Entry(1, true);
  list["conflict"] = Entry(0, true);
  list["minus"] = Entry(-1, false);
  list["two"] = Entry(2, false);
  list["no-auto"] = Entry(1, false);
  list["no-auto"].removeMember("auto_mount");
  list["text"] = "not an entry";
  // Joined to the store's folder, this uuid would point outside it, so the entry is refused.
  list["../../escape"] = Entry(1, false);
  list["good-1"]["description"] = 7;  // not a string: taken as empty
  ASSERT_EQ(TAVOShareKeyStoreInit("store pass A", kSystem), 0);
  WriteFile(Valid(list));
  auto store = Load();
  ASSERT_TRUE(store);
  std::vector<std::string> loaded;
  for (const Key &k : store->get_keys()) loaded.push_back(k.get_share_uuid());
  // JSON object members are visited in name order, so good-0 precedes good-1 whatever the order of
  // insertion.
  EXPECT_EQ(loaded, (std::vector<std::string>{"good-0", "good-1"}));
  EXPECT_EQ(store->get_keys().back().get_description(), "");
  EXPECT_TRUE(LogHas("failed to parse conflict ("));
  EXPECT_TRUE(LogHas("conflict settings)"));
  EXPECT_TRUE(LogHas("invalid cypher type -1)"));
  EXPECT_TRUE(LogHas("invalid cypher type 2)"));
  EXPECT_TRUE(LogHas("auto_mount is missing)"));
  EXPECT_TRUE(LogHas("failed to parse text ("));
  EXPECT_TRUE(LogHas("invalid share uuid)"));
}

TEST_F(Store, DestroyKeyAndDestroy) {
  ASSERT_EQ(TAVOShareKeyStoreInit("store pass A", kSystem), 0);
  auto store = Load();
  MachineKeyPtr machine(TAVOShareMachineKeyGet(false));
  ASSERT_TRUE(Key::create_instance("uuid-a", "k1", machine.get(), store.get()));
  ASSERT_TRUE(Key::create_instance("uuid-b", "k2", machine.get(), store.get()));
  EXPECT_TRUE(store->destroy_key("uuid-a"));
  EXPECT_FALSE(fs::exists(store->get_path() + "/uuid-a"));
  // The key file is removed behind the store's back. Destroying the key must still succeed and
  // drop its entry, just as an unknown uuid counts as success below.
  unlink((store->get_path() + "/uuid-b").c_str());
  EXPECT_TRUE(store->destroy_key("uuid-b"));
  EXPECT_TRUE(store->get_keys().empty());
  EXPECT_TRUE(store->destroy_key("never-there"));

  // Destroying the store takes its file and its own folder but leaves the @keystore parent, which
  // can hold stores under other names.
  store->destroy();
  EXPECT_FALSE(fs::exists(SystemStoreFile(uuid)));
  EXPECT_FALSE(fs::exists(SystemStoreDir(uuid)));
  EXPECT_TRUE(fs::is_directory(Path(std::string(kSystem) + "/@keystore")));
}

TEST_F(Store, PassphraseIsCheckedAtEveryLocation) {
  std::string share = Volume1() + "/docs";
  fs::create_directories(share);
  // The same checks run for the system location and for a share folder, so neither may treat the
  // passphrase differently.
  for (const std::string &where : {std::string(kSystem), share}) {
    SCOPED_TRACE(where);
    ASSERT_EQ(TAVOShareKeyStoreInit("store pass A", where), 0);
    auto store = Load(where);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->verify_passphrase("store pass A"));
    EXPECT_FALSE(store->verify_passphrase("store pass B"));
    EXPECT_FALSE(store->verify_passphrase(""));
  }
}

TEST_F(Store, ChangePassphraseRewrapsWrappedKeysOnly) {
  ASSERT_EQ(TAVOShareKeyStoreInit("store pass A", kSystem), 0);
  auto store = Load();
  MachineKeyPtr machine(TAVOShareMachineKeyGet(true));
  ASSERT_TRUE(Key::create_instance("uuid-a", "key a", std::string("store pass A"), store.get()));
  ASSERT_TRUE(Key::create_instance("uuid-m", "key m", machine.get(), store.get()));
  // The sealed file's bytes are kept for comparison: a passphrase change must not touch keys that
  // do not depend on the passphrase.
  std::string sealed = tavotest::ReadText(store->get_path() + "/uuid-m");

  // The change takes effect in the object and in the wrapped key files at once, while the stored
  // hash waits for write_cfg.
  ASSERT_TRUE(store->change_passphrase("store pass A", "store pass B"));
  EXPECT_TRUE(store->verify_passphrase("store pass B"));
  EXPECT_FALSE(store->verify_passphrase("store pass A"));
  std::string opened;
  ASSERT_TRUE(std::unique_ptr<Key>(store->find_key("uuid-a"))->decrypt(std::string("store pass B"), opened));
  EXPECT_EQ(opened, "key a");
  EXPECT_EQ(tavotest::ReadText(store->get_path() + "/uuid-m"), sealed);
  // Nothing may remain beside the store under its path with the process id appended, whether the
  // change succeeds or, as in the next test, fails.
  EXPECT_FALSE(fs::exists(store->get_path() + std::to_string(getpid())));

  // The file stays as it was until write_cfg.
  EXPECT_TRUE(tavo::km::passphrase_matches("store pass A", File()["passphrase"].asString()));
  ASSERT_TRUE(store->write_cfg());
  EXPECT_TRUE(tavo::km::passphrase_matches("store pass B", File()["passphrase"].asString()));
}

TEST_F(Store, FailedPassphraseChangeRestoresEveryKeyFile) {
  ASSERT_EQ(TAVOShareKeyStoreInit("store pass A", kSystem), 0);
  auto store = Load();
  ASSERT_TRUE(Key::create_instance("uuid-a", "key a", std::string("store pass A"), store.get()));
  // The second key is wrapped with another passphrase, so the change fails after the first.
  ASSERT_TRUE(Key::create_instance("uuid-b", "key b", std::string("elsewhere"), store.get()));

  EXPECT_FALSE(store->change_passphrase("store pass A", "store pass B"));
  EXPECT_TRUE(store->verify_passphrase("store pass A"));
  std::string opened;
  // Opening the first key with the old passphrase proves that its file was put back, not just that
  // the store kept its old hash.
  ASSERT_TRUE(std::unique_ptr<Key>(store->find_key("uuid-a"))->decrypt(std::string("store pass A"), opened));
  EXPECT_EQ(opened, "key a");
  EXPECT_FALSE(fs::exists(store->get_path() + std::to_string(getpid())));
}

// Each child loads, adds one key and writes. If two could work from the same loaded list, the
// later write would drop the earlier key and the final count would fall below 8.
TEST_F(Store, WritersOfOneStoreAreSerialised) {
  ASSERT_EQ(TAVOShareKeyStoreInit("store pass A", kSystem), 0);
  constexpr int kProcs = 8;
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcs; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::unique_ptr<KeyStore> store(KeyStore::load_instance(kSystem));
      // Children leave through _exit, so they never run the fixture's teardown or the rest of the
      // test in a second process.
      if (!store) _exit(1);
      usleep(20000);  // widen the window between load and write
      Key k("uuid-" + std::to_string(i), store->get_path(), KEY_CYPHER_MACHINE_KEY);
      store->set_key(&k);
      _exit(store->write_cfg() ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    // Each child is waited for by its pid, so the order in which they finish does not matter, and
    // the file is read only after the last one is done.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(File()["share_list"].size(), static_cast<unsigned>(kProcs));
}

TEST_F(Store, SearchFindsThisMachinesStoresSystemFirst) {
  // The old entry must be gone after the search, which shows that the list is replaced and not
  // added to.
  std::list<std::string> found = {"stale"};
  ASSERT_EQ(TAVOShareKeyStoreSearch(found), 0);
  EXPECT_TRUE(found.empty());

  AddShareByHand("docs");
  AddShareByHand("vault", "/volume1", {{"tavo:status", "0x2"}});
  AddShareByHand("other");
  std::string docs = Volume1() + "/docs", vault = Volume1() + "/vault", other = Volume1() + "/other";
  fs::create_directories(vault);
  ASSERT_EQ(TAVOShareKeyStoreInit("p", docs), 0);
  ASSERT_EQ(TAVOShareKeyStoreInit("p", vault), 0);                      // an encryption share: never searched
  ASSERT_EQ(TAVOShareKeyStoreInit("p", other, "another-machine"), 0);   // not this machine's store
  ASSERT_EQ(TAVOShareKeyStoreInit("p", kSystem), 0);
  ASSERT_EQ(TAVOShareKeyStoreSearch(found), 0);
  // The system store comes first although it was created last, so the order follows the search and
  // not the age of the stores.
  EXPECT_EQ(found, (std::list<std::string>{kSystem, docs}));
}

}  // namespace
