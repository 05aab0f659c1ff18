// Key: passphrase-wrapped and machine-sealed key files, their kinds, clones between stores.
#include <sodium.h>

#include <tavo/json.h>

#include <tavo/errors.h>
#include <tavo/kvfile.h>

#include "km_fixture.h"

using namespace kmtest;

namespace {

// Makes key files for one fixed UUID in a store inside the sandbox, looks them up again and checks
// which secret gives the share key back. SetUp prepares the system store and a machine key with
// its secret half, and the tests add keys wrapped with a passphrase or sealed to that machine key.
// A key's kind decides which overloads of decrypt and clone_to_store it accepts. A mismatch of
// kind is told apart from a wrong secret by the error code read right after the refused call.
constexpr const char *kUuid = "0f0e0d0c-0b0a-4909-8807-060504030201";
constexpr const char *kShareKey = "share password 1";

class KeyTest : public KeyManager {
 protected:
  void SetUp() override {
    KeyManager::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so this check keeps
    // the rest from running on a half-made sandbox.
    if (HasFatalFailure()) return;
    ASSERT_EQ(TAVOShareKeyStoreInit("store pass A", TAVO_KEYSTORE_SYSTEM_LOCATION), 0);
    store.reset(KeyStore::load_instance(TAVO_KEYSTORE_SYSTEM_LOCATION));
    ASSERT_TRUE(store);
    // The secret half is asked for because the tests open sealed keys with this same pair.
    machine.reset(TAVOShareMachineKeyGet(true));
    ASSERT_TRUE(machine);
  }
  /* A second store in a folder of volume1 (a share folder would do the same). */
  std::unique_ptr<KeyStore> OtherStore() {
    std::string where = Volume1() + "/keys";
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed init is just
    // recorded here and the caller asserts that the returned store is not null.
    EXPECT_EQ(TAVOShareKeyStoreInit("store pass B", where), 0);
    return std::unique_ptr<KeyStore>(KeyStore::load_instance(where));
  }
  // Takes over the raw pointer from find_key. Tests call it again after a clone to see the key as
  // the store now holds it.
  std::unique_ptr<Key> Find(KeyStore &s, const std::string &uuid = kUuid) { return std::unique_ptr<Key>(s.find_key(uuid)); }
  std::unique_ptr<KeyStore> store;
  MachineKeyPtr machine;
};

TEST_F(KeyTest, MountOnBootOnlyForMachineKeys) {
  Key wrapped(kUuid, store->get_path(), KEY_CYPHER_PASSPHRASE);
  // The refusal is seen through the flag staying false and a log entry, with no return value or
  // error code checked.
  wrapped.set_mount_on_boot(true);
  EXPECT_FALSE(wrapped.get_mount_on_boot());
  EXPECT_TRUE(LogHas("mount on boot is not suuported"));

  Key sealed(kUuid, store->get_path(), KEY_CYPHER_MACHINE_KEY);
  Json::Value entry = sealed.to_json_cfg();
  // The number is written out instead of the constant, so renumbering the enum would fail here.
  EXPECT_EQ(entry["encrypt_type"].asInt(), 1);
  EXPECT_EQ(entry["auto_mount"].asBool(), false);
  EXPECT_EQ(entry["description"].asString(), "");
  // The count catches a field added to the entry beyond the three checked above.
  EXPECT_EQ(entry.size(), 3u);
  sealed.set_mount_on_boot(true);
  EXPECT_TRUE(sealed.get_mount_on_boot());
  EXPECT_TRUE(sealed.to_json_cfg()["auto_mount"].asBool());
  sealed.set_mount_on_boot(false);
  EXPECT_FALSE(sealed.get_mount_on_boot());
  EXPECT_EQ(sealed.get_key_path(), store->get_path() + "/" + kUuid);
}

TEST_F(KeyTest, SealedKeyOpensOnlyWithItsMachinesSecret) {
  ASSERT_TRUE(Key::create_instance(kUuid, kShareKey, machine.get(), store.get()));
  auto key = Find(*store);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->get_cypher_type(), KEY_CYPHER_MACHINE_KEY);
  EXPECT_EQ(Mode(key->get_key_path()), 0600);
  EXPECT_EQ(Mode(store->get_path()), 0700);
  char sealed[1024];
  ASSERT_GT(VESKCFileGetKeyValue(key->get_key_path().c_str(), "encrypted_key", sealed, sizeof sealed, 0), 0);
  // Searches the whole file, not just encrypted_key, so the share key may not show up in another
  // field either.
  EXPECT_EQ(std::string(tavotest::ReadText(key->get_key_path())).find(kShareKey), std::string::npos);

  std::string opened;
  ASSERT_TRUE(key->decrypt(machine.get(), opened));
  EXPECT_EQ(opened, kShareKey);

  // Without the secret half the file is not even read.
  MachineKeyPtr publicOnly(TAVOShareMachineKeyGet(false));
  std::string file = tavotest::ReadText(key->get_key_path());
  // With the file gone, an attempt to read it would log "failed to read". The missing log entry
  // therefore shows that the key was refused first.
  unlink(key->get_key_path().c_str());
  EXPECT_FALSE(key->decrypt(publicOnly.get(), opened));
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(LogHas("failed to read"));
  // The file has to be back before the next check, or the other pair would fail for want of a file
  // and not for being the wrong pair.
  tavotest::WriteText(key->get_key_path(), file, 0600);

  // Another machine's pair cannot open it.
  MachineKey other{};
  crypto_box_keypair(other.public_key, other.secret_key);
  // libsodium fills just the two key arrays. Without the flag this pair would be refused as a
  // public-only key and its secret never tried.
  other.has_secret_key = 1;
  EXPECT_FALSE(key->decrypt(&other, opened));
  EXPECT_TRUE(LogHas("failed to decrypt " + key->get_key_path()));

  // This is the store's real passphrase, so the error comes from the kind of the key and not from
  // a wrong secret.
  EXPECT_FALSE(key->decrypt(std::string("store pass A"), opened));
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
  EXPECT_FALSE(key->change_passphrase("store pass A", "x"));
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
}

TEST_F(KeyTest, WrappedKeyOpensWithTheStorePassphrase) {
  ASSERT_TRUE(Key::create_instance(kUuid, kShareKey, std::string("store pass A"), store.get()));
  auto key = Find(*store);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->get_cypher_type(), KEY_CYPHER_PASSPHRASE);
  EXPECT_EQ(Mode(key->get_key_path()), 0600);
  std::string opened;
  ASSERT_TRUE(key->decrypt(std::string("store pass A"), opened));
  EXPECT_EQ(opened, kShareKey);
  EXPECT_FALSE(key->decrypt(std::string("store pass X"), opened));
  EXPECT_FALSE(key->decrypt(machine.get(), opened));
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);

  // The share key stays the same and only its wrapping changes: the old passphrase stops working
  // and the new one gives back the same text.
  ASSERT_TRUE(key->change_passphrase("store pass A", "store pass C"));
  EXPECT_FALSE(key->decrypt(std::string("store pass A"), opened));
  ASSERT_TRUE(key->decrypt(std::string("store pass C"), opened));
  EXPECT_EQ(opened, kShareKey);
  EXPECT_FALSE(key->change_passphrase("wrong", "store pass D"));
  // A change refused for a wrong old passphrase must leave the file as it was, so the current
  // passphrase still has to open it.
  ASSERT_TRUE(key->decrypt(std::string("store pass C"), opened));
}

TEST_F(KeyTest, BadArgumentsAndNamesLeavingTheStore) {
  const MachineKey *none = nullptr;
  // The sealed flag picks the overload. Rows with false ignore the key field and wrap with the
  // store passphrase, so the empty name is tried for both kinds.
  struct Case {
    std::string uuid;
    bool sealed;
    const MachineKey *key;
  } cases[] = {{"", false, nullptr}, {"", true, machine.get()}, {kUuid, true, none},
               {"../escape", true, machine.get()}, {"..", false, nullptr}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uuid);
    bool ok = c.sealed ? Key::create_instance(c.uuid, kShareKey, c.key, store.get())
                       : Key::create_instance(c.uuid, kShareKey, std::string("store pass A"), store.get());
    EXPECT_FALSE(ok);
    EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  }
  EXPECT_FALSE(Key::create_instance(kUuid, kShareKey, machine.get(), nullptr));
  EXPECT_TRUE(store->get_keys().empty());
  // A key file's path is the store path, a slash and the UUID, so "../escape" would land beside
  // the store folder. Exit status 0 from test -e would mean it was written there.
  EXPECT_FALSE(tavotest::Sh("test -e '" + store->get_path() + "/../escape'") == 0);
}

TEST_F(KeyTest, ClonesLeaveTheSourceAsItWas) {
  auto other = OtherStore();
  ASSERT_TRUE(other);
  MachineKey target{};
  crypto_box_keypair(target.public_key, target.secret_key);
  target.has_secret_key = 1;

  ASSERT_TRUE(Key::create_instance(kUuid, kShareKey, std::string("store pass A"), store.get()));
  auto wrapped = Find(*store);
  wrapped->set_description("finance");
  // Read after the description is set, so that a later difference can come from the clones alone.
  std::string before = tavotest::ReadText(wrapped->get_key_path());
  std::string opened;

  // The first passphrase opens the source and the second wraps the copy.
  ASSERT_TRUE(wrapped->clone_to_store("store pass A", "store pass B", other.get()));
  auto copy = Find(*other);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->get_cypher_type(), KEY_CYPHER_PASSPHRASE);
  EXPECT_EQ(copy->get_description(), "finance");
  ASSERT_TRUE(copy->decrypt(std::string("store pass B"), opened));
  EXPECT_EQ(opened, kShareKey);

  // The other store already holds this UUID from the clone above. The sealed copy replaces it,
  // which is why the store must still count one key afterwards.
  ASSERT_TRUE(wrapped->clone_to_store("store pass A", machine.get(), other.get()));
  copy = Find(*other);
  EXPECT_EQ(copy->get_cypher_type(), KEY_CYPHER_MACHINE_KEY);
  EXPECT_FALSE(copy->get_mount_on_boot());
  ASSERT_TRUE(copy->decrypt(machine.get(), opened));
  EXPECT_EQ(opened, kShareKey);
  EXPECT_EQ(other->get_keys().size(), 1u);
  EXPECT_EQ(tavotest::ReadText(wrapped->get_key_path()), before);

  copy->set_mount_on_boot(true);
  std::string sealedBefore = tavotest::ReadText(copy->get_key_path());
  // Goes back into the first store, where the wrapped original has the same UUID, so from here on
  // that file is the resealed key.
  ASSERT_TRUE(copy->clone_to_store(machine.get(), &target, store.get()));
  EXPECT_EQ(tavotest::ReadText(copy->get_key_path()), sealedBefore);
  auto resealed = Find(*store);
  EXPECT_EQ(resealed->get_cypher_type(), KEY_CYPHER_MACHINE_KEY);
  // The boot flag travels between two sealed keys, while the copy made from a passphrase key
  // started with it off.
  EXPECT_TRUE(resealed->get_mount_on_boot());
  EXPECT_EQ(resealed->get_description(), "finance");
  ASSERT_TRUE(resealed->decrypt(&target, opened));
  EXPECT_EQ(opened, kShareKey);
  // The clone is sealed to the target pair alone, so the pair that opened its source cannot open
  // it.
  EXPECT_FALSE(resealed->decrypt(machine.get(), opened));

  // Kinds that do not fit the clone are refused before anything is opened.
  EXPECT_FALSE(wrapped->clone_to_store(machine.get(), &target, other.get()));
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
  EXPECT_FALSE(resealed->clone_to_store("store pass A", "x", other.get()));
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
  // The kind fits here, so the missing store is what gets refused.
  EXPECT_FALSE(wrapped->clone_to_store("store pass A", "x", nullptr));
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
}

}  // namespace
