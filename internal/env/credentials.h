// Credentials for private chart repositories and the OCI registry. A
// repository NAME=URL of the repository list gets its user name and password
// from REPO_<KEY>_USERNAME and REPO_<KEY>_PASSWORD, or from the same names
// with PLUGIN_ in front, which the plain names beat as for every setting. KEY
// is NAME in upper case with every character other than an ASCII letter or
// digit replaced by "_". Every password, the OCI registry's too, is recorded
// among the record's secrets, so that no diagnostic shows it.
#pragma once

#include <string>
#include <string_view>

#include "internal/env/config.h"

namespace verdaline::env {

/// The KEY of a repository NAME: "my-charts.v2" gives "MY_CHARTS_V2".
std::string CredentialKey(std::string_view repo);

/// The variable of one credential of repository `repo`, such as
/// "REPO_MY_CHARTS_PASSWORD" for ("my-charts", "PASSWORD").
std::string CredentialVariable(std::string_view repo, std::string_view what);

/// Reads the credentials of every repository of cfg.AddRepos that has a user
/// name or a password into cfg.RepoCredentials, once per NAME, and records
/// every non-empty password in cfg.Secrets.
void LoadCredentials(Config& cfg);

/// The credentials of the repository named `repo`, or nullptr when it has none.
const RepoCredential* FindCredential(const Config& cfg, std::string_view repo);

}  // namespace verdaline::env
