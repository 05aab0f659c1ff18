/* The installed library: its SONAME, its exported names, and a program built against it
 * through pkg-config and through find_package. */
#include <set>
#include <sstream>
#include <string>

#include "sandbox.h"

namespace {

using tavotest::Sh;

// The dynamic section gives the SONAME and the dynamic symbol table gives the exports, so both
// checks see what a loader would see rather than what the build intended. The readelf and nm tools
// must be on the PATH.
TEST(Install, SonameAndExportedNames) {
  std::string out;
  ASSERT_EQ(Sh(std::string("readelf -d '") + TAVO_LIBRARY_PATH + "'", &out), 0) << out;
  EXPECT_NE(out.find("Library soname: [libtavoshare.so.7]"), std::string::npos) << out;

  ASSERT_EQ(Sh(std::string("nm -D --defined-only '") + TAVO_LIBRARY_PATH + "'", &out), 0);
  for (const char *name : {"TAVOShareTypeGet", "TAVOShareTypeToString", "ShareStatusGet", "EncryptionStatusGet",
                           "TAVOShareGetNewSharePath", "TAVOShareTmpDirPathGet"}) {
    // An nm line is an address, a type letter and a name, so the leading " T " and the closing
    // newline pin the whole name. Without the newline, a longer symbol that merely starts with
    // ShareStatusGet would pass for it.
    EXPECT_NE(out.find(std::string(" T ") + name + "\n"), std::string::npos) << name << " is not exported";
  }
  // Internal C++ helpers stay inside; the key manager's classes are the only C++ members out.
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(" T _ZN");
    if (at == std::string::npos) continue;
    // Skipping the three characters of " T " leaves the mangled name. Mangling puts a length
    // before each identifier and a K before it for const members, so "_ZN3Key" cannot match
    // KeyStore, and each class needs two prefixes of its own.
    std::string name = line.substr(at + 3);
    bool keyManager = name.rfind("_ZN3Key", 0) == 0 || name.rfind("_ZNK3Key", 0) == 0 ||
                      name.rfind("_ZN8KeyStore", 0) == 0 || name.rfind("_ZNK8KeyStore", 0) == 0;
    EXPECT_TRUE(keyManager) << "internal C++ symbol leaks out: " << name;
  }
}

// Every C function or object the public headers declare is defined in the library, and no
// other C name leaves it.
TEST(Install, ExportsExactlyTheDeclaredNames) {
  // Two sets are compared in both directions, so a missing definition and an undeclared export
  // each get their own message.
  std::set<std::string> declared, defined;
  std::istringstream names(tavotest::ReadText(TAVO_PUBLIC_NAMES));
  for (std::string name; names >> name;) declared.insert(name);
  // An empty list would let the first comparison below pass without checking anything.
  ASSERT_FALSE(declared.empty());

  std::string out;
  ASSERT_EQ(Sh(std::string("nm -D --defined-only '") + TAVO_LIBRARY_PATH + "'", &out), 0) << out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Lines with fewer than three fields, absolute symbols and mangled C++ names are left out,
    // because only C names are compared here.
    if (!(fields >> address >> type >> name) || type == "A" || name.rfind("_Z", 0) == 0) continue;
    // A version suffix is cut off: "name@@V" becomes "name". Without an '@', find gives npos and
    // substr keeps the whole name.
    defined.insert(name.substr(0, name.find('@')));
  }
  for (const auto &name : declared) EXPECT_TRUE(defined.count(name)) << name << " is declared but not defined";
  for (const auto &name : defined) EXPECT_TRUE(declared.count(name)) << name << " is exported but not declared";
}

TEST(Install, ConsumersFindTheLibrary) {
#ifdef TAVO_SANITIZED_BUILD
  GTEST_SKIP() << "a plain consumer cannot load sanitizer-built libraries";
#endif
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/tavo-install-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string prefix = std::string(tmpl) + "/prefix", out;
  ASSERT_EQ(Sh(std::string("cmake --install '") + TAVO_BINARY_DIR + "' --prefix '" + prefix + "'", &out), 0) << out;

  tavotest::WriteText(std::string(tmpl) + "/use.c",
                      "#include <tavoshare.h>\n#include <string.h>\n"
                      "int main(void) { unsigned int t = 2; return strcmp(TAVOShareTypeToString(&t),"
                      " \"Auto-mount encrypted shared\") != 0; }\n");
  std::string env = "PKG_CONFIG_PATH='" + prefix + "/lib/pkgconfig:" + prefix + "/lib/x86_64-linux-gnu/pkgconfig' ";
  // The environment prefix appears twice because an assignment before cc does not reach the
  // command substitution, where pkg-config needs it.
  std::string cc = env + "cc -o '" + std::string(tmpl) + "/use' '" + std::string(tmpl) +
                   "/use.c' $(" + env + "pkg-config --cflags --libs tavoshare)";
  ASSERT_EQ(Sh(cc, &out), 0) << out;
  std::string libdirs = "LD_LIBRARY_PATH='" + prefix + "/lib:" + prefix + "/lib/x86_64-linux-gnu' ";
  // The program exits with 0 only if the library returns the expected text for type 2, so this
  // status covers loading and calling as well as linking.
  EXPECT_EQ(Sh(libdirs + "'" + std::string(tmpl) + "/use'", &out), 0) << out;

  tavotest::WriteText(std::string(tmpl) + "/consumer/CMakeLists.txt",
                      "cmake_minimum_required(VERSION 3.25)\nproject(consumer C)\n"
                      "find_package(tavoshare REQUIRED)\nadd_executable(use ../use.c)\n"
                      "target_link_libraries(use tavoshare::tavoshare)\n");
  std::string cmake = "cmake -S '" + std::string(tmpl) + "/consumer' -B '" + std::string(tmpl) +
                      "/consumer/build' -DCMAKE_PREFIX_PATH='" + prefix + "' && cmake --build '" +
                      std::string(tmpl) + "/consumer/build'";
  EXPECT_EQ(Sh(cmake, &out), 0) << out;

  // The installed program finds the installed library through its RUNPATH alone.
  EXPECT_EQ(Sh("env -u LD_LIBRARY_PATH '" + prefix + "/bin/tavoshare' --version", &out), 0) << out;
  EXPECT_NE(out.find("libtavoshare.so.7"), std::string::npos) << out;

  // The manual page documents every top-level command that --help lists.
  std::string help, man;
  ASSERT_EQ(Sh("'" + prefix + "/bin/tavoshare' --help", &help), 0) << help;
  std::string page = prefix + "/share/man/man1/tavoshare.1";
  // The wide MANWIDTH keeps "tavoshare" and its command from being split across lines. Without
  // man, the page source is searched instead.
  if (Sh("command -v man >/dev/null") == 0) {
    ASSERT_EQ(Sh("MANWIDTH=200 man -l '" + page + "' 2>&1", &man), 0) << man;
  } else {
    ASSERT_EQ(Sh("cat '" + page + "'", &man), 0) << "no manual page installed";
  }
  // If the heading is absent, find gives npos and substr throws, which fails the test.
  std::istringstream helpLines(help.substr(help.find("Subcommands:")));
  int commands = 0;
  for (std::string line; std::getline(helpLines, line);) {
    std::istringstream words(line);
    std::string command;
    // Only lines indented by two spaces count, and their first word is taken as the command, which
    // also skips the heading itself.
    if (line.rfind("  ", 0) != 0 || !(words >> command)) continue;
    ++commands;
    // The space or newline after the name stops a longer command from standing in for a shorter
    // one.
    bool named = man.find("tavoshare " + command + " ") != std::string::npos ||
                 man.find("tavoshare " + command + "\n") != std::string::npos;
    EXPECT_TRUE(named) << command << " is not in the manual page";
  }
  // Without this count, a help text with no recognised command would pass the loop unchecked.
  EXPECT_GT(commands, 0) << help;

  // The completion script loads in bash and completes commands and verbs.
  std::string completion = prefix + "/share/bash-completion/completions/tavoshare";
  // COMP_WORDS and COMP_CWORD are set by hand as bash would set them: word 1 "sn" must complete to
  // "snap", then word 2 "t" to "take".
  EXPECT_EQ(Sh("bash -c '. \"" + completion + "\" && COMP_WORDS=(tavoshare sn) COMP_CWORD=1 && _tavoshare &&"
               " echo \"${COMPREPLY[*]}\"; COMP_WORDS=(tavoshare snap t) COMP_CWORD=2 && _tavoshare &&"
               " echo \"${COMPREPLY[*]}\"' 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "snap\ntake\n");
  Sh(std::string("rm -rf '") + tmpl + "'");
}

}  // namespace
