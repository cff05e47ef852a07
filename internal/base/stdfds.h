// The standard descriptors of the process. A program started with one of
// descriptors 0, 1 and 2 closed gives that number to the first file it
// opens, and would then write its diagnostics, or hand a child's output,
// into that file: a kubeconfig, say.
#pragma once

namespace verdaline::base {

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed; false
/// if that fails, when nothing the process opens is safe from its writes.
bool OpenNullOnClosedStdFds();

}  // namespace verdaline::base
