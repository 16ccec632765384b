#pragma once
// The later stages of a scan, called by the driver at their fixed points (and the
// families' scans and allocation maps, called through scan/fs_family_table.cpp). Each
// stage is declared and defined by the folder that owns it; a stage not built yet
// has a placeholder body there that finds nothing, so the driver's order, progress
// and warnings already hold.
//
// A real body replaces its placeholder by replacing the body in the owner's file (or
// by deleting the placeholder there and defining the function in a new file of the
// same folder). Each hook has exactly one definition: every engine archive is linked
// whole (recovery-core/CMakeLists.txt), so a placeholder left beside a real body is a
// multiple-definition error and a hook without a body an undefined reference, never a
// silent choice by link order.
#include "carve/content_typing.h"
#include "carve/signature_carving.h"
#include "carve/snapshot_cache.h"
#include "ext/ext_scan.h"
#include "fat/exfat_scan.h"
#include "fat/fat_scan.h"
#include "refine/slack_names.h"
#include "windows_sources/copy_sources.h"
#include "windows_sources/recent_clues.h"
