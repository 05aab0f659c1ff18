#pragma once
/* A sandbox whose shares a real smbd (Debian's) serves on the loopback, with the sandbox's users
 * seen through nss_wrapper, driven with smbclient. Only 127.0.0.1 is ever spoken to. */
#include <string>
#include <vector>

#include "sandbox.h"

namespace sambatest {

class SambaSandbox : public tavotest::Sandbox {
 protected:
  /* Skips unless running as root (smbd switches to the users) with smbd, smbclient and
   * nss_wrapper installed; then makes a sandbox whose smb.conf listens on a free loopback port. */
  void SetUp() override;
  /* Stops smbd and every helper it started, by their pids. */
  void TearDown() override;

  /* `tavoshare user add NAME [--group G]... --password-stdin`, and a client credentials file. */
  void AddSambaUser(const std::string &name, const std::vector<std::string> &groups = {});
  /* Starts smbd and waits until it accepts connections; skips (with its log) when it cannot start. */
  void StartSmbd();
  /* smbclient as the user on //127.0.0.1/SHARE running the commands (-c); exit status, output. */
  int Client(const std::string &user, const std::string &share, const std::string &commands, std::string *out = nullptr);
  /* The share names `smbclient -L` shows the user. */
  std::vector<std::string> ListShares(const std::string &user);
  /* A shell command run locally as the sandbox user (his uid, primary group and groups). */
  int AsLocalUser(const std::string &user, const std::string &command);

  int port = 0;
  std::string smbConf;

 private:
  void StopSmbd();
  pid_t smbd_ = -1;
};

}  // namespace sambatest
