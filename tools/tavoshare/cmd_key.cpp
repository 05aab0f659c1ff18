/* key: the key manager: the machine's key stores and the keys that mount encrypted shares at boot. */
#include <unistd.h>

#include <memory>

#include <tavokeymanager.h>
#include <tavoshare.h>

#include "registry.h"

namespace {

// Implements the `key` commands: CLI11 fills one shared KeyArgs, and the callback of the chosen
// subcommand runs a handler whose result becomes ctx.exitCode. Handlers that work on the keys
// themselves load the store through MachineStore; those given a share first turn its name into a
// UUID with ShareUuid, because the store looks keys up by UUID. Both helpers report their own
// failure and pass the code back through exitCode, so a caller that gets null or "" just returns
// it. Add and MountOnBoot change the loaded store and then call write_cfg, and succeed only if
// that does. Boot, Reset and Migrate leave the work to the library.
struct KeyArgs {
  std::string location;
  std::string share;
  std::string state;
  bool passphraseStdin = false;
  bool machine = false;
  bool overwrite = false;
};

// Shared by MachineStore and Migrate, so a missing store reads the same from either.
constexpr const char *kNoStore = "this machine has no key store; see 'tavoshare key store init'";

/* LOCATION of `key store init`: "system" or the system location, a share name, or a folder. */
bool ResolveLocation(const std::string &given, std::string &location) {
  // Tested before the share lookup, so the word "system" means the system location even if a share
  // has that name.
  if (given == "system" || given == TAVO_KEYSTORE_SYSTEM_LOCATION) {
    location = TAVO_KEYSTORE_SYSTEM_LOCATION;
    return true;
  }
  // An absolute path is taken as given; whether it can hold a store is left to
  // TAVOShareKeyStoreInit.
  if (!given.empty() && given[0] == '/') {
    location = given;
    return true;
  }
  TAVOSHARE *raw = nullptr;
  // Whatever is left counts as a share name, a relative path such as "backup/keys" included. On
  // failure location stays untouched.
  if (TAVOShareGet(given.c_str(), &raw) < 0) return false;
  tavo::SharePtr share(raw);
  // The path goes into the caller's string while the share record is still held; the record is
  // released on return.
  location = VESKSharePathGet(share.get());
  return true;
}

/* The machine's store (first location of the search), or null after reporting. */
std::unique_ptr<KeyStore> MachineStore(tavocli::Context &ctx, int &exitCode) {
  // exitCode is written only on failure, so it means something only when the returned pointer is
  // null.
  std::list<std::string> locations;
  if (TAVOShareKeyStoreSearch(locations) < 0) {
    exitCode = tavocli::Fail(ctx, "cannot search for key stores");
    return nullptr;
  }
  if (locations.empty()) {
    // The search itself succeeded here, so the error code is given explicitly instead of being
    // left to the library's last error.
    exitCode = tavocli::FailCode(ctx, kNoStore, ERR_NOT_FOUND);
    return nullptr;
  }
  // Only the first location counts: with stores at A and B, list, add and mount-on-boot work on A.
  // The unique_ptr owns the loaded store.
  std::unique_ptr<KeyStore> store(KeyStore::load_instance(locations.front()));
  // A failed load falls through to the return below, which then hands back null with exitCode set.
  if (!store) exitCode = tavocli::Fail(ctx, "cannot load the key store at " + locations.front());
  return store;
}

/* The UUID of a share, or "" after reporting. */
std::string ShareUuid(tavocli::Context &ctx, const std::string &name, int &exitCode) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(name.c_str(), &raw) < 0) {
    exitCode = tavocli::Fail(ctx, "no share named " + name);
    return "";
  }
  // Takes ownership straight after the lookup, so each return below releases the record.
  tavo::SharePtr share(raw);
  int encrypted = 0;
  if (VESKShareIsEncryptionGet(share.get(), &encrypted) < 0 || !encrypted) {
    exitCode = tavocli::FailCode(ctx, name + " is not an encrypted share", ERR_NOT_ENCRYPTED);
    return "";
  }
  // A UUID in text form has 36 characters; the last byte is for the terminating NUL.
  char uuid[37];
  if (TAVOShareUuidGet(share.get(), uuid, sizeof uuid) < 0) {
    exitCode = tavocli::Fail(ctx, "cannot read the UUID of " + name);
    return "";
  }
  return uuid;
}

int StoreInit(tavocli::Context &ctx, const KeyArgs &args) {
  // Refused before standard input is touched, so a call without the flag does not sit waiting for
  // input.
  if (!args.passphraseStdin)
    return tavocli::FailCode(ctx, "the passphrase is read with --passphrase-stdin only", ERR_INVALID_ARGUMENT);
  std::string location;
  // The location is settled before the passphrase is read: a mistyped share name fails without
  // taking in the secret.
  if (!ResolveLocation(args.location, location))
    return tavocli::Fail(ctx, "no share named " + args.location + " (give 'system', a share or a folder)");
  std::string passphrase = tavocli::ReadPasswordStdin();
  if (passphrase.empty()) return tavocli::FailCode(ctx, "the passphrase is empty", ERR_INVALID_PASSWORD);
  int rc = TAVOShareKeyStoreInit(passphrase, location);
  // Wiped before the result is looked at, so the success path and both failure returns leave no
  // passphrase in this string.
  tavocli::Wipe(passphrase);
  if (rc < 0) {
    if (VESKCErrGet() == ERR_FILE_EXISTS) return tavocli::Fail(ctx, "a key store of this machine exists at " + location);
    return tavocli::Fail(ctx, "cannot create a key store at " + location);
  }
  Json::Value doc;
  doc["location"] = location;
  // The "name" member is this machine's UUID, not a name the user chose.
  doc["name"] = TAVOShareMachineUuidGet();
  return tavocli::Print(ctx, "key store created at " + location, doc);
}

int StoreSearch(tavocli::Context &ctx) {
  std::list<std::string> locations;
  // Finding no store is a success here, unlike in MachineStore: only a search that fails gives an
  // error.
  if (TAVOShareKeyStoreSearch(locations) < 0) return tavocli::Fail(ctx, "cannot search for key stores");
  Json::Value doc(Json::objectValue);
  // Created up front so that an empty result is still an array in the JSON rather than a missing
  // member.
  doc["locations"] = Json::Value(Json::arrayValue);
  std::string text;
  for (const auto &l : locations) {
    doc["locations"].append(l);
    // The separator goes in front of each location but the first, so "/a" and "/b" become two
    // lines without a trailing newline.
    text += (text.empty() ? "" : "\n") + l;
  }
  return tavocli::Print(ctx, locations.empty() ? "no key store of this machine" : text, doc);
}

int List(tavocli::Context &ctx) {
  int exitCode = 0;
  auto store = MachineStore(ctx, exitCode);
  if (!store) return exitCode;
  std::map<std::string, std::string> names;
  // Maps share UUIDs to share names. The store knows its keys by UUID only, so this map supplies
  // the readable label.
  TAVOShareEncShareUuidMapBuild(names);
  Json::Value doc(Json::objectValue);
  doc["location"] = store->get_location();
  doc["eject_after_boot"] = store->get_eject_after_boot();
  doc["keys"] = Json::Value(Json::arrayValue);
  std::string text = "key store at " + store->get_location();
  for (const Key &k : store->get_keys()) {
    auto name = names.find(k.get_share_uuid());
    // A key whose UUID is not in the map is still listed: its share is "" in the JSON and "-" in
    // the text.
    std::string share = name == names.end() ? "" : name->second;
    // Two labels cover all cypher types: whatever is not sealed to the machine key is shown as
    // "passphrase".
    std::string cypher = k.get_cypher_type() == KEY_CYPHER_MACHINE_KEY ? "machine" : "passphrase";
    Json::Value entry;
    entry["share_uuid"] = k.get_share_uuid();
    entry["share"] = share;
    entry["cypher"] = cypher;
    entry["mount_on_boot"] = k.get_mount_on_boot();
    entry["description"] = k.get_description();
    doc["keys"].append(entry);
    // Text columns are UUID, share and cypher, then "mount-on-boot" and the description only where
    // they apply. The JSON entry carries all five members for each key, so scripts need not deal
    // with absent columns.
    text += "\n" + k.get_share_uuid() + "  " + (share.empty() ? "-" : share) + "  " + cypher +
            (k.get_mount_on_boot() ? "  mount-on-boot" : "") +
            (k.get_description().empty() ? "" : "  " + k.get_description());
  }
  return tavocli::Print(ctx, text, doc);
}

int Add(tavocli::Context &ctx, const KeyArgs &args) {
  // Equal flags mean both or neither was given; exactly one has to be set to get past this line.
  if (args.machine == args.passphraseStdin)
    return tavocli::Usage(ctx.json, "give one of --machine and --passphrase-stdin; see 'tavoshare key add --help'");
  int exitCode = 0;
  // The share and the store are checked before any secret is read, so these failures have nothing
  // to wipe.
  std::string uuid = ShareUuid(ctx, args.share, exitCode);
  if (uuid.empty()) return exitCode;
  auto store = MachineStore(ctx, exitCode);
  if (!store) return exitCode;
  // Standard input: the store passphrase first (with --passphrase-stdin), then the share's password.
  std::string passphrase = args.passphraseStdin ? tavocli::ReadPasswordStdin() : "";
  // With --machine the read above is skipped, so the password is then the first thing taken from
  // standard input.
  std::string password = tavocli::ReadPasswordStdin();
  // Captures both strings by reference. Each return from here on has to call it first, and a new
  // early return must do the same.
  auto wipe = [&] {
    tavocli::Wipe(passphrase);
    tavocli::Wipe(password);
  };
  // Checked before the key is created, so a mistyped passphrase never gets as far as wrapping a
  // key. With --machine there is no passphrase to check.
  if (args.passphraseStdin && !store->verify_passphrase(passphrase)) {
    wipe();
    return tavocli::FailCode(ctx, "the passphrase does not open the key store", ERR_WRONG_PASSWORD);
  }
  // A key that does not open the share is of no use at boot: check it against the key file.
  TAVOSHARE *raw = nullptr;
  char keyFile[4096];
  if (TAVOShareGet(args.share.c_str(), &raw) == 0) {
    tavo::SharePtr share(raw);
    // The order matters: the path must be filled in before access() looks at it, and the password
    // is tried only against a key file that exists. With no key file on disk the password is
    // stored without this test.
    if (TAVOShareEncKeyFileGet(share.get(), keyFile, sizeof keyFile) == 0 && access(keyFile, F_OK) == 0 &&
        TAVOShareEncKeyVerify(share.get(), password.c_str()) < 0) {
      wipe();
      return tavocli::Fail(ctx, "the password does not open " + args.share);
    }
  }
  bool ok;
  if (args.machine) {
    // The pointer keeps the machine key alive through create_instance. If no key is returned, ok
    // becomes false without create_instance being called.
    MachineKeyPtr machine(TAVOShareMachineKeyGet(false));
    ok = machine && Key::create_instance(uuid, password, machine.get(), store.get());
  } else {
    ok = Key::create_instance(uuid, password, passphrase, store.get());
  }
  // Comes after both branches because create_instance still needs the secrets, and before the
  // result check so that failure is covered too.
  wipe();
  // The short circuit keeps the store from being written when the key was not created.
  if (!ok || !store->write_cfg()) return tavocli::Fail(ctx, "cannot add the key of " + args.share);
  return tavocli::Done(ctx, args.share, args.machine ? "key sealed to this machine" : "key wrapped with the store passphrase");
}

int MountOnBoot(tavocli::Context &ctx, const KeyArgs &args) {
  int exitCode = 0;
  std::string uuid = ShareUuid(ctx, args.share, exitCode);
  if (uuid.empty()) return exitCode;
  auto store = MachineStore(ctx, exitCode);
  if (!store) return exitCode;
  // The handler owns the Key object it gets from find_key and frees it on return.
  std::unique_ptr<Key> key(store->find_key(uuid));
  if (!key) return tavocli::FailCode(ctx, "the key store has no key of " + args.share, ERR_NOT_FOUND);
  // The parser accepts only "on" and "off" for STATE, so anything other than "on" is "off" here.
  bool on = args.state == "on";
  // Only switching on is restricted. Switching off works for either kind of key.
  if (on && key->get_cypher_type() != KEY_CYPHER_MACHINE_KEY)
    return tavocli::FailCode(ctx, "a key wrapped with the store passphrase cannot mount at boot; add it with --machine",
                             ERR_NOT_SUPPORTED);
  key->set_mount_on_boot(on);
  // The flag was set on the object held here, so the key is handed back to the store before
  // write_cfg saves it; swapping the two calls would save the store without this change.
  store->set_key(key.get());
  if (!store->write_cfg()) return tavocli::Fail(ctx, "cannot write the key store");
  return tavocli::Done(ctx, args.share, on ? "mounts at boot" : "does not mount at boot");
}

int Boot(tavocli::Context &ctx) {
  if (TAVOShareKeyManagerMountOnBoot() < 0) return tavocli::Fail(ctx, "mounting at boot failed");
  // An explicit empty object is passed because a default Json::Value is null, not {}.
  return tavocli::Print(ctx, "shares marked for it are mounted", Json::Value(Json::objectValue));
}

int Reset(tavocli::Context &ctx) {
  if (TAVOShareKeyManagerResetDefault() < 0) return tavocli::Fail(ctx, "cannot reset the key store");
  return tavocli::Print(ctx, "keys sealed to this machine removed", Json::Value(Json::objectValue));
}

int Migrate(tavocli::Context &ctx, const KeyArgs &args) {
  std::list<std::string> locations;
  // A store has to exist before any key file is touched, since it is where the migrated keys go.
  if (TAVOShareKeyStoreSearch(locations) < 0) return tavocli::Fail(ctx, "cannot search for key stores");
  if (locations.empty()) return tavocli::FailCode(ctx, kNoStore, ERR_NOT_FOUND);
  std::map<std::string, std::string> shares;
  // Taken before the migration: this list is the baseline that the second listing is compared
  // with.
  if (TAVOShareAutoMountKeyList(shares) < 0) return tavocli::Fail(ctx, "cannot list the auto-mount key files");
  if (TAVOShareAutoMountKeyMigrate(shares, args.overwrite) < 0) return tavocli::Fail(ctx, "cannot migrate the auto-mount keys");
  // What was migrated: the listed shares whose auto-mount key file is gone now.
  std::map<std::string, std::string> left;
  // Goes into a fresh map, so the names recorded before the migration stay intact for the
  // comparison.
  TAVOShareAutoMountKeyList(left);
  Json::Value doc(Json::objectValue);
  doc["migrated"] = Json::Value(Json::arrayValue);
  doc["kept"] = Json::Value(Json::arrayValue);
  std::string migrated, kept;
  for (const auto &s : shares) {
    // Still listed means kept. With a and b listed before and only b after, a is reported as
    // migrated and b as kept.
    bool stayed = left.count(s.first) != 0;
    doc[stayed ? "kept" : "migrated"].append(s.first);
    // A reference, so the append below extends whichever of the two texts was chosen.
    std::string &text = stayed ? kept : migrated;
    text += (text.empty() ? "" : ", ") + s.first;
  }
  // The first line is printed even when nothing moved ("migrated: none"); the second appears only
  // if something was kept.
  std::string line = "migrated: " + (migrated.empty() ? std::string("none") : migrated);
  if (!kept.empty()) line += "\nkept (already in the store, or not readable): " + kept;
  return tavocli::Print(ctx, line, doc);
}

int MachinePublic(tavocli::Context &ctx) {
  std::string key = TAVOShareBase64PublicMachineKeyGet();
  // An empty string is how a failed read shows itself here.
  if (key.empty()) return tavocli::Fail(ctx, "cannot read the machine key");
  Json::Value doc;
  doc["public_key"] = key;
  // The text form is the bare key with no label, so it can be used directly by a script.
  return tavocli::Print(ctx, key, doc);
}

tavocli::Registrar keyRegistrar({"key"}, [](CLI::App &app, tavocli::Context &ctx) {
  // Static because the options and callbacks use it after this lambda has returned. Several
  // subcommands bind the same share and passphraseStdin members.
  static KeyArgs args;
  auto *key = tavocli::Group(app, "key", "Key manager: key stores and keys that mount encrypted shares at boot");

  auto *store = key->add_subcommand("store", "Key stores of this machine");
  // Makes a bare `key store` a usage error instead of a silent success.
  store->require_subcommand(1);
  auto *init = store->add_subcommand("init", "Create this machine's key store (passphrase from standard input)");
  init->add_option("LOCATION", args.location, "'system', a share name or a folder")->required();
  init->add_flag("--passphrase-stdin", args.passphraseStdin, "Read the store passphrase from standard input");
  init->callback([&ctx] { ctx.exitCode = StoreInit(ctx, args); });
  auto *search = store->add_subcommand("search", "List the locations that hold this machine's key store");
  search->callback([&ctx] { ctx.exitCode = StoreSearch(ctx); });

  auto *list = key->add_subcommand("list", "List the keys of this machine's key store");
  list->callback([&ctx] { ctx.exitCode = List(ctx); });

  auto *add = key->add_subcommand("add", "Add a share's key (its password from standard input)");
  add->add_option("SHARE", args.share, "Encrypted share")->required();
  // The parser lets --machine and --passphrase-stdin be given together or both left out; Add turns
  // those cases down itself.
  add->add_flag("--machine", args.machine, "Seal the key to this machine's key (can mount at boot)");
  add->add_flag("--passphrase-stdin", args.passphraseStdin,
                "Wrap the key with the store passphrase (first line of standard input, the password second)");
  add->callback([&ctx] { ctx.exitCode = Add(ctx, args); });

  auto *onBoot = key->add_subcommand("mount-on-boot", "Mount a share at boot with its machine-sealed key, or stop");
  onBoot->add_option("SHARE", args.share, "Encrypted share")->required();
  onBoot->add_option("STATE", args.state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
  onBoot->callback([&ctx] { ctx.exitCode = MountOnBoot(ctx, args); });

  auto *boot = key->add_subcommand("boot", "Mount the shares marked mount-on-boot (what the system runs at boot)");
  boot->callback([&ctx] { ctx.exitCode = Boot(ctx); });

  auto *reset = key->add_subcommand("reset", "Remove the machine-sealed keys of this machine's encrypted shares");
  reset->callback([&ctx] { ctx.exitCode = Reset(ctx); });

  auto *migrate = key->add_subcommand("migrate", "Move older auto-mount keys into this machine's key store");
  migrate->add_flag("--overwrite", args.overwrite, "Replace keys the store already has");
  migrate->callback([&ctx] { ctx.exitCode = Migrate(ctx, args); });

  auto *pub = key->add_subcommand("machine-public", "Print this machine's public key (Base64)");
  pub->callback([&ctx] { ctx.exitCode = MachinePublic(ctx); });
});

}  // namespace
