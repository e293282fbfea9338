#pragma once
// The named places of the network near a track, listed by class for the clipboard.
// GUI-free: Qt Core.
#include <QString>

class OSM;
class Track;

// For each class in the order "Metropolis", "city", "town", "village", "locality", "col",
// "peak": the class name and a line of '#', then one line per place of the class within the
// class's reach of the track (7, 2, 1, 0.5, 0.2, 0.1 and 5 km):
// "\t<lat>\t<lon>\t<km along the track>\t<track height there>\t<signed distance>\n",
// every number in its shortest exact decimal form. count (optional) gets the places listed.
QString sites_along_track(const OSM &db, const Track &track, int *count = nullptr);
