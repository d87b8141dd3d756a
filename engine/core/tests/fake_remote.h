// A remote link that records the requests a session and its directories send, with a switchable connection state.
#pragma once

#include <string>
#include <vector>

#include "engine/core/remote_link.h"

namespace novrix::testing {

// Requests that change something are appended to `requests` as text in call order, so a test can
// compare the whole sequence; plain queries give fixed answers and leave no entry.
class FakeRemote final : public TRemoteSessionLink {
public:
  bool Connected() const override { return connected; }
  bool LoggedIn() const override { return loggedIn; }
  std::int64_t ServerEngineVersion() const override { return version; }
  // Only recorded: `connected` keeps its value, so a test that needs a dropped link must clear it
  // itself.
  void Disconnect() override { requests.push_back("disconnect"); }
  std::uint32_t ServerSession() const override { return 1; }
  void SetSessionParams() override { requests.push_back("params"); }
  void AddPassword(std::string_view password) override { requests.push_back("add " + std::string(password)); }
  void DeletePassword(std::string_view password) override { requests.push_back("delete " + std::string(password)); }
  void DeleteAllPasswords() override { requests.push_back("delete all"); }
  TServerHandle OpenDataDirectory(std::string_view name) override {
    requests.push_back("open " + std::string(name));
    // Each open gets the same handle, so later entries cannot tell two open directories apart.
    return {77, 1};
  }
  void CloseDataDirectory(TServerHandle handle) override {
    requests.push_back("close " + std::to_string(handle.Value));
    // Thrown after the entry is made, so the attempted close still shows in `requests`.
    if (failClose) throw std::runtime_error("lost");
  }
  void GetTableNames(TServerHandle, std::vector<String>& names) override { names = {"CALLS"}; }
  // True for every name, even one that GetTableNames does not list.
  bool TableExists(TServerHandle, std::string_view, bool) override { return true; }
  void StartTransaction(TServerHandle handle) override { requests.push_back("start " + std::to_string(handle.Value)); }
  // The two flags are left out of the entry, so a test cannot tell from `requests` how a commit
  // was asked for.
  void CommitTransaction(TServerHandle handle, bool, bool) override {
    requests.push_back("commit " + std::to_string(handle.Value));
  }
  void RollbackTransaction(TServerHandle handle) override {
    requests.push_back("rollback " + std::to_string(handle.Value));
  }

  bool connected = true;
  bool loggedIn = true;
  bool failClose = false;
  std::int64_t version = 30300;
  std::vector<std::string> requests;
};

} // namespace novrix::testing
