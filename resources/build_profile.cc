/*
 * Keeps one constant row per program and returns references to it, which stay valid for the whole
 * run.
 */
#include "resources/build_profile.h"

namespace resources {
namespace {

// Rows must follow the numeric order of Build, since BuildProfileOf uses the value as index
// without comparing the build field.
constexpr BuildProfile kProfiles[kBuildCount] = {
    {Build::Kelvo, u"Kelvo", u"KV", "KV", u"\\VNimboKV.dll", "VNimboKV4EXE", 4, true, true},
    {Build::Dovra, u"Dovra", u"DV", "DV", u"\\VDovra.dll", "VDovra4EXE", 5, true, false},
    {Build::Tarsi, u"Tarsi", u"TR", "TR", u"\\VTarsi.dll", "VTarsi4EXE", 5, true, false},
    {Build::Ulmet, u"Ulmet", u"UM", "UM", u"\\VUlmet.dll", "VUlmet4EXE", 5, false, false},
    {Build::Nimbo, u"Nimbo", u"NB", "NB", u"\\VNimbo.dll", "VNimbo4EXE", 4, true, false},
};

}  // namespace

const BuildProfile& BuildProfileOf(Build build) { return kProfiles[static_cast<int>(build)]; }

}  // namespace resources
