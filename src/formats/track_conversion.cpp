// The batch conversion of .trk files into .src files: positions, heights from the height
// data along them, the thinned track. Apart from track_files.cpp, whose readers need no
// height data.
#include "formats/track_files.h"

#include "network/link_building.h"

QString convert_trk_to_src(HeightServer &heights, const QString &trkPath, QString *error) {
    ReadReport report;
    const LatLonList pts = read_trk(trkPath, &report);
    if (!report.complete) {
        if (error)
            *error = report.error;
        return {};
    }
    std::unique_ptr<PolylineProfile> line =
        profile_for_polyline(heights, pts.lat.data(), pts.lon.data(), int(pts.lat.size()));
    Track t;
    if (line && line->forward)
        t = Track::fromLinks({line->forward});
    const QString out = trkPath.left(trkPath.size() - 3) + "src";
    if (!write_src(t, out, error))
        return {};
    return out;
}
