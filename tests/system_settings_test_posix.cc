/*
 * Checks, by comparing strings alone, how a hand-filled SystemSettings builds POSIX paths for the
 * fixed locations and for company databases below its root.
 */
#include "platform/system_settings.h"

#include <gtest/gtest.h>

namespace vorta {
namespace {

TEST(SystemSettings, MapsFixedPathsUnderTheRoot) {
  SystemSettings settings;
  settings.root = "/srv/store/";
  EXPECT_EQ(settings.MapPath(kPosDefaultDatabase), "/srv/store/QOLT_Tendaro_5/QOLT_Tendaro.mdb");
  EXPECT_EQ(settings.MapPath(kDataCenterDatabase), "/srv/store/QOLT_Nodaris_2/Db/QOLT_Nodaris.mdb");
  EXPECT_EQ(settings.MapPath(kOutboxFolder), "/srv/store/QOLT_Nodaris_2/Bandeja_De_Salida/");
  // A root that is only a slash must not double it: the result starts with one "/", just as
  // "/srv/store/" above joins with one.
  settings.root = "/";
  EXPECT_EQ(settings.MapPath(kPosDefaultDatabase), "/QOLT_Tendaro_5/QOLT_Tendaro.mdb");
}

TEST(SystemSettings, CompanyPathTurnsEveryBackslashIntoASlashAndKeepsTheRest) {
  SystemSettings settings;
  settings.root = "/r\\oot";  // a backslash in the root is part of a POSIX name: kept
  EXPECT_EQ(settings.CompanyDatabasePath("Tienda 1\\datos.mdb"),
            "/r\\oot/QOLT_Tendaro_5/Tienda 1/datos.mdb");
  // An empty name gives the folder itself, with its trailing slash.
  EXPECT_EQ(settings.CompanyDatabasePath(""), "/r\\oot/QOLT_Tendaro_5/");
  EXPECT_EQ(settings.CompanyDatabasePath(" a;b=c.mdb "), "/r\\oot/QOLT_Tendaro_5/ a;b=c.mdb ");
}

}  // namespace
}  // namespace vorta
