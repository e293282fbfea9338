// UTM zone 33 both ways against PROJ's cs2cs on the same ellipsoid, over a grid across the zone.

#include "elevation/utm.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const QString kEllipsoid = QStringLiteral("+a=6378137 +b=6356752.314");

// Runs cs2cs from `from` to `to` over lines of two numbers; returns the first two numbers of each
// output line, or nothing when cs2cs is not installed.
std::vector<std::pair<double, double>> cs2cs(const QString &from, const QString &to,
                                             const std::vector<std::pair<double, double>> &points)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("cs2cs"));
    if (program.isEmpty())
        return {};
    QStringList args = {QStringLiteral("-f"), QStringLiteral("%.10f")};
    args << from.split(' ') << QStringLiteral("+to") << to.split(' ');
    QProcess proc;
    proc.start(program, args);
    if (!proc.waitForStarted(10000))
        return {};
    QByteArray input;
    for (const auto &[a, b] : points)
        input += QByteArray::number(a, 'f', 10) + ' ' + QByteArray::number(b, 'f', 10) + '\n';
    proc.write(input);
    proc.closeWriteChannel();
    proc.waitForFinished(60000);
    std::vector<std::pair<double, double>> out;
    for (const QByteArray &line : proc.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 2)
            out.emplace_back(f[0].toDouble(), f[1].toDouble());
    }
    return out;
}

const QString kGeographic = QStringLiteral("+proj=longlat ") + kEllipsoid;
const QString kUtm33 = QStringLiteral("+proj=utm +zone=33 ") + kEllipsoid;

TEST(Utm, ForwardMatchesProjWithinAMillimetre)
{
    std::vector<std::pair<double, double>> lonLat;
    for (double lat = 0.0; lat <= 84.0; lat += 3.5)
        for (double lon = 12.0; lon <= 18.0; lon += 0.75)
            lonLat.emplace_back(lon, lat);
    const auto reference = cs2cs(kGeographic, kUtm33, lonLat);
    ASSERT_EQ(reference.size(), lonLat.size()) << "cs2cs (Debian proj-bin) is needed: run tools/deps.sh";
    for (std::size_t i = 0; i < lonLat.size(); ++i) {
        const utm::Point p = utm::fromLatLon(lonLat[i].second, lonLat[i].first);
        EXPECT_NEAR(p.easting, reference[i].first, 1e-3) << lonLat[i].first << " " << lonLat[i].second;
        EXPECT_NEAR(p.northing, reference[i].second, 1e-3) << lonLat[i].first << " " << lonLat[i].second;
    }
}

TEST(Utm, InverseMatchesProjWithinAMillimetre)
{
    // Grid positions across the zone (longitudes 12 to 18) at every latitude up to 84 degrees north,
    // rounded to the millimetre as terrain-model files give them.
    std::vector<std::pair<double, double>> en;
    for (double lat = 0.5; lat <= 84.0; lat += 3.5)
        for (double lon = 12.0; lon <= 18.0; lon += 0.75) {
            const utm::Point p = utm::fromLatLon(lat, lon);
            en.emplace_back(std::round(p.easting * 1000) / 1000, std::round(p.northing * 1000) / 1000);
        }
    const auto reference = cs2cs(kUtm33, kGeographic, en);
    ASSERT_EQ(reference.size(), en.size()) << "cs2cs (Debian proj-bin) is needed: run tools/deps.sh";
    for (std::size_t i = 0; i < en.size(); ++i) {
        const utm::LatLon g = utm::toLatLon(en[i].first, en[i].second);
        // Degrees to metres on the ground.
        const double north = (g.lat - reference[i].second) * 111320.0;
        const double east = (g.lon - reference[i].first) * 111320.0 * std::cos(g.lat / 180.0 * M_PI);
        EXPECT_LT(std::hypot(north, east), 1e-3) << en[i].first << " " << en[i].second;
    }
}

TEST(Utm, FootpointLatitudeInvertsTheMeridianArc)
{
    for (double lat = 0.0; lat <= 84.0; lat += 6.0) {
        const double phi = lat / 180.0 * M_PI;
        EXPECT_NEAR(utm::footpointLatitude(utm::meridianArc(phi)), phi, 1e-11) << lat;
    }
    // On the central meridian the northing is the scaled meridian arc, and back again.
    const utm::Point p = utm::fromLatLon(47.0, 15.0);
    EXPECT_DOUBLE_EQ(p.easting, 500000.0);
    EXPECT_NEAR(p.northing, 0.9996 * utm::meridianArc(47.0 / 180.0 * M_PI), 1e-6);
    const utm::LatLon back = utm::toLatLon(p.easting, p.northing);
    EXPECT_NEAR(back.lat, 47.0, 1e-10);
    EXPECT_NEAR(back.lon, 15.0, 1e-12);
}

} // namespace
