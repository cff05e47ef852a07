#include "internal/run/dryrun.h"

#include "internal/files/secretvaluesfile.h"
#include "internal/run/ask.h"
#include "internal/run/upgrade.h"
#include "internal/run/upgradefiles.h"

namespace verdaline::run {

// Only the post-renderer is passed to Helm 4 otherwise, and none of the
// other options has another name there.
base::Result<std::vector<std::string>> PrepareDryRun(const env::Config& s, const config& c, repoCerts& certs) {
  int major = 3;
  if (!s.PostRenderer.empty()) {
    base::Result<int> found = HelmMajorVersion(c, kPostRendererReason);
    if (!found.ok()) return found.status();
    major = *found;
  }
  base::Result<UpgradeFiles> made = PrepareUpgradeFiles(s, c, major);
  if (!made.ok()) return made.status();
  if (base::Status st = certs.write(); !st.ok()) return st;
  base::Result<std::string> secretFile = files::WriteSecretValues(s.SecretValues, c.Tracer());
  if (!secretFile.ok()) return secretFile.status();
  return UpgradeArguments(s, certs, *secretFile, *made, false, UpgradeFor::dryRun);
}

}  // namespace verdaline::run
