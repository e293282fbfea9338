// The main window's profile and power slots: the elevation profile under the map, its
// titles and cursor, the power window, the time table and least-time routing. Each slot
// hands the work to the profile library.
#include "shell/mainwindow.h"

#include "climbs/climb_profile.h"
#include "common/save_file.h"
#include "map/map_view.h"
#include "map/map_widget.h"
#include "network/osm.h"
#include "profile/least_time.h"
#include "profile/plot2d.h"
#include "profile/power_analysis.h"
#include "profile/profile_texts.h"
#include "shell/profile_dialog.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QLabel>

namespace {

// Climbs of the current segment for the time table, positions from the segment's start.
std::vector<TimeTableClimb> climbs_along(const Track &segment) {
    const Track::Series profile = segment.profileXY();
    std::vector<TimeTableClimb> climbs;
    for (const ProfileClimb &c : climbsAlongProfile(profile.first, profile.second))
        climbs.push_back({c.Hm, c.lengthKm, c.startKm});
    return climbs;
}

} // namespace

PlotSettings &MainWindow::plotSettings() { return plot_settings_of(settings.plotSettings()); }

PowerParameters &MainWindow::powerParameters() { return power_parameters_of(settings.powerParameters()); }

void MainWindow::refreshPowerAndProfile() {
    if (powerAnalysis->isVisible())
        powerAnalysis->follow(track.committed);
    update_profil();
}

void MainWindow::powerWindowVisibility(bool visible) {
    if (visible)
        powerAnalysis->follow(track.committed);
    update_profil();
}

void MainWindow::update_profil() {
    const Track &t = track.shown();
    const Track::Series profile = t.profileXY();
    const bool power = powerAnalysis->isVisible() && powerAnalysis->belongsTo(t);
    const PowerModel &m = powerAnalysis->model();
    // a hidden power window leaves the rider's riding time in the title
    const double riding = !powerAnalysis->isVisible() && !t.empty() ? powerAnalysis->ridingTime(t) : -1;
    profilePlot->set_texts(profile_title(t, power ? &m : nullptr, riding), "d [km]", "h [m]");
    const std::vector<double> none;
    const auto &d = m.distance;
    profilePlot->set_data(profile.first, profile.second, power && settings.showSpeed() ? d : none,
                          power && settings.showSpeed() ? m.v : none, power && settings.showPower() ? d : none,
                          power && settings.showPower() ? m.power : none, power && settings.showBpm() ? d : none,
                          power && settings.showBpm() ? m.bpm : none);
}

void MainWindow::zoom_profil(double dmin, double dmax) {
    const Track &t = track.shown();
    // a hidden power window takes the power part out of every profile text
    if (powerAnalysis->isVisible() && powerAnalysis->belongsTo(t))
        profilePlot->set_title(zoom_title(t, powerAnalysis->model(), dmin, dmax));
    profilePlot->refresh_pixmap();
}

void MainWindow::center_track(double d) {
    double lat, lon;
    if (!track.shown().positionAt(d, lat, lon))
        return;
    map->adapt_map_size_to_window();
    const GeoBox b = map->view().box();
    map->zoomPan(1.0, (lon - (b.lonMin + b.lonMax) / 2) / (b.lonMax - b.lonMin),
                 (lat - (b.latMin + b.latMax) / 2) / (b.latMax - b.latMin));
    render_map();
    if (powerAnalysis->isVisible() && powerAnalysis->model().hasData())
        QApplication::clipboard()->setText(profile_click_line(powerAnalysis->model(), d));
}

void MainWindow::save_profile() {
    const QString name = dialogs().saveFileName("save Profil", "portable network graphic (*.png)");
    if (name.isEmpty() || track.shown().empty())
        return;
    const PlotSettings &s = plotSettings();
    plot2D copy(*profilePlot, nullptr);
    copy.resize_to(s.width, s.height);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QString error;
    if (copy.pixmap().isNull() || !copy.pixmap().save(&buffer, "PNG"))
        error = "the picture could not be made";
    else if (!montavio::saveBytesAtomically(name, png, &error) && error.isEmpty())
        error = "write failed";
    statusRight = error.isEmpty() ? QString("profil saved as %1").arg(name)
                                  : QString("%1 could not be written: %2").arg(name, error);
    show_status();
}

void MainWindow::profil_settings() {
    run_profil_settings_dialog(&dialogs(), plotSettings(), this);
    update_profil();
}

void MainWindow::toggle_showpower() {
    settings.setShowPower(!settings.showPower());
    update_profil();
}

void MainWindow::toggle_showspeed() {
    settings.setShowSpeed(!settings.showSpeed());
    update_profil();
}

void MainWindow::toggle_bpm() {
    settings.setShowBpm(!settings.showBpm());
    update_profil();
}

void MainWindow::toggle_poweranalysis() {
    // the window reports showing and hiding: model and profile follow in powerWindowVisibility,
    // whichever way the window came or went
    powerAnalysis->setVisible(!powerAnalysis->isVisible());
}

void MainWindow::profilinfo(double x) {
    const Track &t = track.shown();
    if (t.empty())
        return;
    double lat, lon;
    if (!t.positionAt(x, lat, lon))
        return;
    const MapView &v = map->view();
    const int px = int(std::lround(v.lonToX(lon))) - (v.width - map->width()) / 2;
    const int py = int(std::lround(v.latToY(lat))) - (v.height - map->height()) / 2;
    statusLeft = cursor_text(lat, lon, map->heightAtPixel(px, py), x, double(t.heightAt(x).value_or(0.0f)));
    if (powerAnalysis->isVisible() && powerAnalysis->belongsTo(t))
        statusLeft += power_text(powerAnalysis->model(), x);
    // every mouse move over the profile lands here: the labels are painted with the next
    // paint of the window, not at once
    coordinates->setText(statusLeft);
    information->setText(statusRight);
    markMapPosition(lat, lon);
}

void MainWindow::rovAdodaz_TimeTable() {
    bool ok = false;
    const QString answer =
        dialogs().text(tr("Enter stop information"),
                       tr("Start time and location/suration of stops: 'hh:mm km1 minutes1 km2 minutes2 ...'"),
                       QString(), &ok);
    if (!ok)
        return;
    const Track &t = track.shown();
    // the times come from the model of this track (or its recording), whether or not its
    // window is shown
    if (!powerAnalysis->belongsTo(t))
        powerAnalysis->follow(t);
    const std::vector<TimeTableClimb> climbs =
        climbs_along(current_segment(t, profilePlot->get_xmin(), profilePlot->get_xmax()));
    QApplication::clipboard()->setText(
        time_table_html(parse_time_table_stops(answer), climbs, powerAnalysis->model(), t.length()));
}

void MainWindow::prepare_least_time() { planner->prepareLeastTime(); }
