#pragma once
// Paths that exist and are no regular file once links are followed, for
// tests of writers that must refuse them: a named pipe, a link to one and a
// link to a device node. A writer that opened the pipe would wait for a
// reader; one that replaced the link would put a file where the device was
// reached.
#include <string>
#include <vector>

namespace korvel::test {

enum class SpecialKind { Pipe, LinkToPipe, LinkToDevice };

struct SpecialTarget {
    SpecialKind kind;
    const char* name;  // for SCOPED_TRACE
};

// The three kinds, each named.
const std::vector<SpecialTarget>& SpecialTargets();

// Makes `path` (whose folder must exist) a node of `kind`; what a link
// points at is made in `sideFolder`. The device is a null device of the
// test's own where the test may make one, else /dev/null: a writer that
// wrote into it harms nothing. False when it could not be made.
bool MakeSpecialTarget(SpecialKind kind, const std::string& path, const std::string& sideFolder);

// True when `path` is still the node MakeSpecialTarget made (not replaced by
// a file) and the folder holds nothing else named after it (no temporary).
bool SpecialTargetUntouched(SpecialKind kind, const std::string& path);

}  // namespace korvel::test
