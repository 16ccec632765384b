#pragma once
// The later stages of a scan, called by the driver at their fixed points. Each
// stage is declared and defined by the folder that owns it; a stage not built yet
// has a placeholder body there that finds nothing, so the driver's order, progress
// and warnings already hold.
#include "carve/content_typing.h"
#include "carve/signature_carving.h"
#include "carve/snapshot_cache.h"
#include "ext/ext_scan.h"
#include "fat/exfat_scan.h"
#include "fat/fat_scan.h"
#include "refine/slack_names.h"
#include "windows_sources/copy_sources.h"
#include "windows_sources/recent_clues.h"
