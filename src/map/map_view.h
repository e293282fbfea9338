#pragma once
// The Mercator map view: the requested box and raster size, the box fitted to the raster
// aspect, pixel conversions and the derived scales. GUI-free.
#include <cstdint>

// Mercator ordinate of a latitude, both in degrees.
double mercator(double lat);
double mercatorInverse(double y);

struct GeoBox {
    double latMin = 0, latMax = 0, lonMin = 0, lonMax = 0;
};

struct MapView {
    int requestedWidth = 1920, requestedHeight = 1080;
    int width = 0, height = 0; // raster in use; follows the request at each fit
    double reqLatMin = 50, reqLatMax = 51, reqLonMin = 12, reqLonMax = 14;
    double latMin = 50, latMax = 51, lonMin = 12, lonMax = 14;
    double mercTop = 0, mercBottom = 0;
    float metresPerPixel = 0;
    float metresPerSampleNS = 0, metresPerSampleEW = 0;
    float pixelsPerSampleX = 0, pixelsPerSampleY = 0;
    int32_t contourStep = 10, indexContourStep = 50;

    // Stores the requested box after repairing degenerate or out-of-range values.
    void setView(double latMin, double latMax, double lonMin, double lonMax);
    void setRequestedSize(int w, int h);
    // Fits the box to the raster aspect and derives the scales; returns the fitted box.
    GeoBox fitView();
    GeoBox box() const { return {latMin, latMax, lonMin, lonMax}; }

    double lonToX(double lon) const { return (lon - lonMin) / (lonMax - lonMin) * width; }
    double latToY(double lat) const { return (mercTop - mercator(lat)) / (mercTop - mercBottom) * height; }
    double columnLon(double c) const { return lonMin + (c + 0.5) * (lonMax - lonMin) / width; }
    double rowLat(double r) const { return mercatorInverse(mercTop - (mercTop - mercBottom) / height * (r + 0.5)); }
    // Width scale of lines: sqrt(40 / metresPerPixel).
    double lineScale() const;

    // A way's or point's box test against the fitted box.
    bool boxInView(float wLatMin, float wLatMax, float wLonMin, float wLonMax) const;
    bool pointInView(double lat, double lon) const {
        return latMin < lat && lat < latMax && lonMin < lon && lon < lonMax;
    }
};

// Contour interval and index interval for a ground size of one pixel.
void contour_steps(float metresPerPixel, int32_t &step, int32_t &indexStep);

// The box after a zoom by factor and a pan by (dx, dy) fractions of the shown spans.
GeoBox zoom_pan_box(const GeoBox &shown, double factor, double dx, double dy);
