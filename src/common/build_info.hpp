// Who this program is and where it is published, fixed when it is built
// (CMakeLists.txt holds each value once; a generated source file carries
// them, so a change rebuilds one file, not the whole core).
#pragma once

namespace common::build_info {

// "major.minor.patch": the program, the analysis sidecar and the page all
// report this one version.
extern const char* const kVersion;
// The reverse-DNS application id: the GTK application, its D-Bus name, the
// desktop entry, the icon and the AppStream component are all named by it.
extern const char* const kApplicationId;
// The secure web site (release manifest, release notes, support page) and
// the downloads site, both without a trailing slash.
extern const char* const kWebsite;
extern const char* const kDownloads;
// The minisign public key (its base64 line) that update packages must be
// signed with; blank in a build without one, which then never installs an
// update itself.
extern const char* const kUpdatePublicKey;
// Where an installed program's helper programs and resources lie, relative
// to the folder the program is in ("../libexec/norvale", "../share/norvale"
// with the standard install folders; a distribution may move them).
extern const char* const kHelpersFromProgram;
extern const char* const kResourcesFromProgram;

}  // namespace common::build_info
