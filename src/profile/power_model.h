#pragma once
// The power and speed model: turns a track into a ride. The track is resampled every few
// metres; gradient, direction of travel and bend radius are derived, and the rider's speed
// is integrated second by second from a speed-dependent power curve against rolling,
// gradient, air and acceleration resistance, with speed limits from bends and braking.
// Three modes: the model mode (power from the power curve), the time-stamp mode (speeds
// from recorded times) and the run mode (a runner at constant power). GUI-free: Qt Core.
#include "profile/power_parameters.h"

#include <QString>

#include <cmath>

#include <cstdint>
#include <span>
#include <vector>

class Track;
struct Neighbour;
struct HeightSample;

// The physics the modes share, for one set of parameters and one wind speed. Speeds in m/s
// unless named kmh, gradients as fractions, directions of travel in radians.
struct PowerPhysics {
    PowerParameters p;
    double w = 0; // wind speed, m/s

    PowerPhysics(const PowerParameters &params, double windSpeed) : p(params), w(windSpeed) {}

    // Constant the model turns degrees into radians with.
    static constexpr double kDegToRad = 3.1415 / 180;

    static double logistic(double x, double A, double T, double x0);
    double powerCurve(double vKmh) const;
    double dragArea(double vKmh) const;
    // The wind's part along a direction of travel: air speed = v - windAlong(az).
    double windAlong(double az) const { return w * std::cos(az - p.windDirection * kDegToRad); }
    double airDensity(double h) const;
    // Resistance power with the wind's part along the direction of travel given.
    double resistance(double v, double s, double windPart, double rho) const;
    // Running power (energy cost of running by gradient, air resistance of the body).
    double runningPower(double v, double s, double windPart, double rho) const;
    // Power available in the model mode at speed v.
    double available(double v, double windPart) const;
    // Speed at which the power curve balances the resistance, at sea-level density; the
    // wind's part along the direction of travel given. Never below kMinSpeed.
    double equilibriumSpeed(double s, double windPart) const;
    // Seconds to ride a height profile (pairs of height m and distance km) in the given
    // direction with the wind perpendicular to it; 0 for fewer than two pairs.
    float travelTime(const HeightSample *samples, int32_t count, bool reversed) const;
    // The moved mass, never zero (a zero slider value would divide by zero).
    double mass() const { return p.mass > 1e-3 ? p.mass : 1e-3; }
};

// Slowest speed the integration lets a rider fall to (m/s).
inline constexpr double kMinSpeed = 0.05;
// Iteration caps of the root searches; the tolerances end them on every sensible input.
inline constexpr int kMaxBracketSteps = 64;
inline constexpr int kMaxRootSteps = 200;

// Clears the upper halves of the AVX registers where the processor has them. Qt's painting
// leaves them dirty, and until something clears them every SSE instruction of this program's
// baseline x86-64 code pays for it: the model ran about nine times slower right after a
// profile redraw. Long computations call it once before they start.
void clear_upper_vector_state();

// Beaufort to m/s as the model converts it.
double beaufort_to_mps(double beaufort);

// A key that changes when the track changes (points, distances, heights).
std::uint64_t track_key(const Track &track);

class PowerModel {
public:
    explicit PowerModel(PowerParameters *params);

    PowerParameters *params() const { return params_; }
    // w = 0.836 · B^1.5 · 0.72 · 0.5 m/s for the wind strength B; stored and returned.
    double bft_to_mpros();
    double windSpeed() const { return w_; }
    PowerPhysics physics() const { return PowerPhysics(*params_, w_); }

    // --- the ride
    // Resampling and bend radii; all other series zeroed.
    void prepare(const Track &track);
    // prepare, clear the time-stamp flag, model mode.
    void recompute(const Track &track);
    // The ride the main window keeps for its current track. A recording belongs to the track it
    // was loaded for: following that track shows the recording (kept, or loaded again after
    // the model followed other tracks, as undo and redo go back and forth); any other track is
    // recomputed. True when the series were computed anew.
    bool follow(const Track &track);
    // The series hold a recording (recorded times and heart rates) of the track of trackKey().
    bool holdsRecording() const { return recording_; }
    // A recording is kept for this track (until a model-mode recalc of it drops it).
    bool keepsRecordingOf(const Track &track) const;
    // Recordings kept at most; the oldest goes first.
    static constexpr std::size_t kKeptRecordings = 8;
    // The user's Recalc: model mode, or time-stamp mode when the flag is set. stepTable (if
    // given) receives the model mode's step table, empty in the time-stamp mode. The model and
    // run modes are the user asking for the rider instead of the recording: a recording of
    // this track is dropped.
    void recalc(QString *stepTable = nullptr);
    void recalcRun();
    void runModel(QString *stepTable = nullptr);
    void runTimeStamps();
    void runRun();
    // Recorded ride: distance km, time s, heart rate, power W per sample (count samples). The
    // recording is kept with the track's key (see follow).
    void loadRecorded(const Track &track, std::span<const double> km, std::span<const double> time,
                      std::span<const double> heartRate, std::span<const double> power, bool run);

    // --- results
    int n() const { return int(distance.size()); }
    double step() const { return delta_; }
    std::uint64_t trackKey() const { return trackKey_; }
    bool hasData() const { return !distance.empty(); }
    // "<v> = ..." with the energy shares; empty until a mode ran.
    const QString &summary() const { return summary_; }
    // Σ positive energy (J) and the brake energy (J, zero or negative).
    double positiveEnergy() const { return ePlus_; }
    double brakeEnergy() const { return eMinus_; }
    // Energy shares in percent: level riding, braking, climbing and wind (they add up to 100).
    struct Shares {
        double flat = 0, brake = 0, climb = 0;
    };
    Shares shares() const;

    // Queries at x km along the track; 0 when there is no data or x lies outside.
    int indexAt(double xKm) const;
    double speedAt(double xKm) const; // km/h
    double powerAt(double xKm) const;
    double bpmAt(double xKm) const;
    double heightAt(double xKm) const;
    double secondsAt(double xKm) const;
    // Range statistics between a and b km.
    double meanSpeed(double aKm, double bKm) const; // km/h
    double meanPower(double aKm, double bKm) const;
    double meanBpm(double aKm, double bKm) const;
    double NP(double aKm, double bKm) const;
    double TRIMP(double aKm, double bKm) const;
    // Totals over the whole ride.
    double totalMeanSpeed() const; // km/h
    double totalMeanPower() const;
    double totalTime() const;
    double totalDistance() const;
    double totalNP() const;
    double totalBpm() const;
    double totalTRIMP() const;

    // The model table (ten columns, one line per point) as the clipboard gets it.
    QString modelTable() const;
    // True when two successive seconds are equal (recorded times are unusable).
    bool secondsRepeat() const;

    // Series named by the model table's columns.
    std::vector<double> distance, height, azimut, bend, vmaxBend, v, seconds, power, energy, bpm;
    bool timeStamp = false;
    std::int64_t recordDate = 1514764800;

private:
    struct KeptRecording {
        std::uint64_t trackKey = 0;
        std::vector<double> km, time, heartRate, power;
        bool run = false;
    };
    void loadRecordedSeries(const Track &track, std::span<const double> km, std::span<const double> time,
                            std::span<const double> heartRate, std::span<const double> power, bool run);
    const KeptRecording *keptFor(std::uint64_t trackKey) const;
    // The user asked for the rider's model of the track in the series.
    void dropRecordingOfThisTrack();
    void startMode(const PowerPhysics &ph);
    double windowedSpeed(int j) const;
    void smoothPower();
    void makeSummary(const PowerPhysics &ph);

    PowerParameters *params_;
    double w_ = 0;
    double delta_ = 0;
    double ePlus_ = 0, eMinus_ = 0;
    std::uint64_t trackKey_ = 0;
    bool recording_ = false;
    std::vector<KeptRecording> kept_; // oldest first
    QString summary_;
};
