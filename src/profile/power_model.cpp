/*
 * Computes speed, time, power and energy along a track. prepare() resamples the track into
 * parallel series, one entry per sample, and a mode then fills them: runModel rides by the rider's
 * power curve, runTimeStamps derives power from given times, and runRun does either for a runner.
 * PowerPhysics supplies the forces and powers, and the queries read the finished series by
 * distance. Recordings are kept per track under track_key, so follow() can bring one back when its
 * track returns. Positive and negative energy are summed apart in ePlus_ and eMinus_ for the
 * summary.
 */
#include "profile/power_model.h"

#include "network/records.h"
#include "profile/power_statistics.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;
constexpr double kStepMetres = 5;       // resampling step of the ride
constexpr double kStraight = 1e100;     // bend radius of a straight step
constexpr double kMaxAcceleration = 3;  // m/s² a rider can gain in one second
constexpr double kEquilibriumTolerance = 0.3; // W
constexpr double kRunTolerance = 0.1;         // W
constexpr double kMaxRunSpeed = 100;          // m/s, cap of the runner's speed search

// The runner's air resistance constant at 1.8 m body height.
constexpr double kRunAir = 0.6966666666666667;

// One correction is enough, since the difference of two atan2 results stays within a full turn.
// From -3 to 3 rad the difference of 6 becomes -0.28, the short way round.
double wrap(double d) {
    if (d > kPi)
        d -= 2 * kPi;
    else if (d <= -kPi)
        d += 2 * kPi;
    return d;
}

// Height and direction of travel along a track at rising distances, walking cursors over
// the profile and the nodes instead of searching for every sample.
class TrackSweep {
public:
    explicit TrackSweep(const Track &t) : t_(t) {}

    // Takes kilometres, which must not decrease from call to call because the cursor does not move
    // back. Past the last point the line through the last two points is continued.
    double height(double x) {
        const auto &P = t_.profile;
        if (P.empty())
            return 0;
        if (P.size() == 1)
            return P[0].height;
        while (pi_ + 2 < P.size() && P[pi_ + 1].dist <= x)
            ++pi_;
        const ProfilePoint &a = P[pi_], &b = P[pi_ + 1];
        // Two points at one distance would divide by zero.
        if (b.dist == a.dist)
            return a.height;
        return float(a.height + (x - a.dist) / (b.dist - a.dist) * (b.height - a.height));
    }

    // Radians from north, positive towards the east. The longitude difference is shrunk by the
    // cosine of the mean latitude, as degrees of longitude get shorter towards the poles.
    double heading(double x) {
        const auto &N = t_.nodes;
        if (N.size() < 2)
            return 0;
        while (ni_ + 2 < N.size() && N[ni_ + 1].dist <= x)
            ++ni_;
        const KOO *a = N[ni_].point, *b = N[ni_ + 1].point;
        return std::atan2(std::cos((a->lat + b->lat) / 2 * kPi / 180.0) * (b->lon - a->lon), b->lat - a->lat);
    }

private:
    const Track &t_;
    std::size_t pi_ = 0, ni_ = 0;
};

QString general(double v) { return QString::number(v); }

} // namespace

// ---------------------------------------------------------------- physics

double PowerPhysics::logistic(double x, double A, double T, double x0) {
    // Zero would divide by zero; a tiny width gives practically a step at x0.
    if (T == 0)
        T = 1e-5;
    // Half of A is reached at x0. For a positive T the value falls from A to 0 as x rises: A = 300
    // and x0 = 30 give 150 at x = 30.
    return A / (std::exp((x - x0) / T) + 1);
}

double PowerPhysics::powerCurve(double vKmh) const { return logistic(vKmh, p.Pmax, p.PT, p.Pvd); }

// The upper value cwAmax fades into cwAmin as speed rises, for a positive cwAT.
double PowerPhysics::dragArea(double vKmh) const {
    return p.cwAmin + logistic(vKmh, p.cwAmax - p.cwAmin, p.cwAT, p.cwAvd);
}

double PowerPhysics::airDensity(double h) const {
    return std::exp(-1.2519428571428572e-4 * h) * p.airPressure * 100 /
           (287.058 * (p.temperature + 273.15 + 0.75 * h / 100));
}

// A power in watts, not a force. s / sqrt(1 + s²) is the sine of the slope angle, so a descent
// contributes negatively. The cube keeps the sign of the air speed: a tailwind faster than the
// rider pushes. dragArea expects km/h, hence the 3.6.
double PowerPhysics::resistance(double v, double s, double windPart, double rho) const {
    const double va = v - windPart;
    return (s / std::sqrt(1 + s * s) + p.rollingResistance) * mass() * kG * v +
           dragArea(3.6 * va) * rho * 0.5 * va * va * va;
}

// The polynomial is the cost per kilogram and metre as a function of slope: 3.6 on the flat, about
// 5.97 at s = 0.1 and about 1.80 at s = -0.2. Air resistance is added with the square of body
// height relative to 1.8 m and the density relative to 1.225, and the efficiency ratio scales the
// sum.
double PowerPhysics::runningPower(double v, double s, double windPart, double rho) const {
    const double va = v - windPart;
    const double s2 = s * s, s3 = s2 * s, s4 = s3 * s, s5 = s4 * s;
    const double cr = 155.4 * s5 - 30.4 * s4 - 43.4 * s3 + 46.3 * s2 + 19.5 * s + 3.6;
    const double h = p.bodyHeight / 1.8;
    return (cr * mass() * v + kRunAir * h * h * (rho / 1.225) * v * va * va) *
           (p.metabolicEfficiency / p.formEfficiency);
}

// With fightWind set, the power curve is read at the speed through the air instead of the speed
// over ground.
double PowerPhysics::available(double v, double windPart) const {
    return powerCurve(3.6 * (p.fightWind ? v - windPart : v));
}

double PowerPhysics::equilibriumSpeed(double s, double windPart) const {
    // f(v) = resistance - power curve at sea-level density, with the parts that do not
    // depend on v taken out of the loop.
    const double rho = airDensity(0);
    const double climb = (s / std::sqrt(1 + s * s) + p.rollingResistance) * mass() * kG;
    auto f = [&](double v) {
        const double va = v - windPart;
        return climb * v + dragArea(3.6 * va) * rho * 0.5 * va * va * va - powerCurve(3.6 * v);
    };
    // A sign change between the slowest and a fast enough speed: 0 and 10 m/s first, then
    // upwards by half from 50 m/s (without air drag a steep descent has none).
    double lo = 0, flo = f(0);
    // The negation also catches NaN. Past this point flo is below zero, which the bracket relies
    // on.
    if (!(flo < 0))
        return kMinSpeed; // no power, or a wind the rider cannot move against
    double hi = 10, fhi = f(hi);
    if (std::fabs(fhi) <= kEquilibriumTolerance)
        return hi;
    // 10 m/s is still too slow. lo follows the last speed that failed while hi goes 50, 75, 112.5
    // and so on, so the bracket stays as narrow as the steps allow.
    if (fhi < 0) {
        lo = hi;
        flo = fhi;
        hi = 50;
        fhi = f(hi);
        for (int k = 0; fhi <= 0 && k < kMaxBracketSteps; ++k) {
            lo = hi;
            flo = fhi;
            hi *= 1.5;
            fhi = f(hi);
        }
        // No sign change was found: the last speed tried stands in for the result if it is finite.
        if (!(fhi > 0))
            return std::isfinite(hi) ? hi : kMinSpeed;
    }
    // False position on the bracket; an end kept twice in a row has its value halved
    // (Illinois), which keeps the convergence fast where the curve bends strongly.
    double v = hi;
    // Remembers which end moved last: 1 for hi, -1 for lo, 0 before the first step.
    int side = 0;
    for (int k = 0; k < kMaxRootSteps; ++k) {
        // Where the straight line between both ends crosses zero. As flo < 0 < fhi, the divisor is
        // positive. With -200 W at 0 and 300 W at 10 m/s, the next try is 4 m/s.
        v = (lo * fhi - hi * flo) / (fhi - flo);
        const double fv = f(v);
        if (std::fabs(fv) <= kEquilibriumTolerance || !std::isfinite(fv))
            break;
        if (fv > 0) {
            hi = v;
            fhi = fv;
            if (side == 1)
                flo /= 2;
            side = 1;
        } else {
            lo = v;
            flo = fv;
            if (side == -1)
                fhi /= 2;
            side = -1;
        }
    }
    // Callers divide by this speed, so it does not go below kMinSpeed.
    return std::isfinite(v) && v > kMinSpeed ? v : kMinSpeed;
}

// Rides each stretch at its steady speed without wind, inertia or bends. For the way back the
// samples are walked in the same order with the height differences negated, which gives the same
// sum as walking them backwards. A stretch of 0.1 km at 5 m/s adds 20 s.
float PowerPhysics::travelTime(const HeightSample *samples, int32_t count, bool reversed) const {
    if (!samples || count < 2)
        return 0;
    double time = 0;
    for (int32_t k = 1; k < count; ++k) {
        const HeightSample &a = samples[k - 1], &b = samples[k];
        const double dd = double(b.dist) - double(a.dist);
        if (!(dd > 0))
            continue; // a repeated sample takes no time
        const double dh = reversed ? double(a.height) - double(b.height) : double(b.height) - double(a.height);
        time += dd * 1000 / equilibriumSpeed(dh / (dd * 1000), 0);
    }
    return float(time);
}

#if defined(__x86_64__) || defined(__i386__)
namespace {
// The target attribute allows this one function to use AVX while the rest is built without it, so
// it may run just where kHaveAvx holds.
__attribute__((target("avx"))) void zero_upper() { _mm256_zeroupper(); }
const bool kHaveAvx = __builtin_cpu_supports("avx");
} // namespace

// Clears the upper register halves that earlier AVX code may have left in use, since they can slow
// down SSE code. Computed values are not affected.
void clear_upper_vector_state() {
    if (kHaveAvx)
        zero_upper();
}
#else
void clear_upper_vector_state() {}
#endif

// The factors after the power scale the result down by 0.36. Beaufort 4 gives 0.836 * 8 * 0.36,
// about 2.41 m/s.
double beaufort_to_mps(double beaufort) { return 0.836 * std::pow(beaufort, 1.5) * 0.72 * 0.5; }

std::uint64_t track_key(const Track &track) {
    // A 64-bit mix of what the ride depends on; asked for on every mouse move over the
    // profile, so it works word by word.
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    // The result depends on the order of the calls, so the same values in another sequence give
    // another key.
    auto mix = [&h](std::uint64_t v) {
        h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    };
    mix(std::uint64_t(track.nodes.size()));
    mix(std::uint64_t(track.profile.size()));
    // Nodes enter by the address of their point, so a key has a meaning within the running process
    // alone and must not be stored.
    for (const TrackNode &n : track.nodes)
        mix(std::uint64_t(reinterpret_cast<std::uintptr_t>(n.point)) ^
            (std::uint64_t(std::bit_cast<std::uint32_t>(n.dist)) << 1));
    for (const ProfilePoint &p : track.profile)
        mix((std::uint64_t(std::bit_cast<std::uint32_t>(p.height)) << 32) | std::bit_cast<std::uint32_t>(p.dist));
    return h;
}

// ---------------------------------------------------------------- model

PowerModel::PowerModel(PowerParameters *params) : params_(params) { bft_to_mpros(); }

// Has to run again after windStrength changes, as w_ otherwise keeps the old wind.
double PowerModel::bft_to_mpros() {
    w_ = beaufort_to_mps(params_->windStrength);
    return w_;
}

// Sets up a fresh ride: L is in metres, and n is chosen so that delta_ does not exceed 5 m. A
// length of 1003 m gives n = 202 and delta_ = 1003 / 201, about 4.99 m. timeStamp is left as it
// is; the callers set it.
void PowerModel::prepare(const Track &track) {
    clear_upper_vector_state();
    const double L = double(track.length()) * 1000;
    const int n = int(std::ceil(L / kStepMetres)) + 1;
    delta_ = n > 1 ? L / (n - 1) : 0;
    // All series get the same length n, and one index means the same sample in each of them. The
    // modes and queries rely on this.
    for (auto *series : {&distance, &height, &azimut, &bend, &vmaxBend, &v, &seconds, &power, &energy, &bpm})
        series->assign(std::size_t(n), 0.0);
    // The loop below asks for rising distances, as the cursors of the sweep require.
    TrackSweep sweep(track);
    for (int j = 0; j < n; ++j) {
        const double d = double(j) * L / n;
        distance[std::size_t(j)] = d;
        height[std::size_t(j)] = sweep.height(d / 1000);
        azimut[std::size_t(j)] = sweep.heading(d / 1000);
    }
    // Turning angle over the neighbours two steps on each side; the ends take the nearest
    // interior value.
    for (int i = 0; i < n; ++i)
        bend[std::size_t(i)] = kStraight;
    for (int i = 2; i <= n - 3; ++i) {
        const auto a = [&](int k) { return azimut[std::size_t(k)]; };
        // Blends the change of heading over two and over four steps, which evens out single kinks.
        // A steady 0.1 rad per step gives 0.125 * 0.2 + 0.25 * 0.4 = 0.125.
        const double theta = 0.125 * wrap(a(i + 1) - a(i - 1)) + 0.25 * wrap(a(i + 2) - a(i - 2));
        // Radius of the circle in which a chord of delta_ spans the angle theta. For theta = 0.125
        // and a step of 5 m that is 2.5 / sin(0.0625), about 40 m. Tiny angles count as straight
        // to avoid dividing by zero.
        bend[std::size_t(i)] = std::fabs(theta) < 1e-10 ? kStraight : std::fabs(delta_ * 0.5 / std::sin(theta * 0.5));
    }
    // With fewer than five samples the loop above found no interior one, and the ride stays
    // straight.
    if (n >= 5) {
        bend[0] = bend[1] = bend[2];
        bend[std::size_t(n) - 1] = bend[std::size_t(n) - 2] = bend[std::size_t(n) - 3];
    }
    trackKey_ = track_key(track);
    recording_ = false;
    ePlus_ = eMinus_ = 0;
    summary_.clear();
}

// Time stamps go off because prepare() has just zeroed the times.
void PowerModel::recompute(const Track &track) {
    prepare(track);
    timeStamp = false;
    runModel();
}

// The pointer leads into kept_ and holds until kept_ is changed.
const PowerModel::KeptRecording *PowerModel::keptFor(std::uint64_t trackKey) const {
    for (const KeptRecording &r : kept_)
        if (r.trackKey == trackKey)
            return &r;
    return nullptr;
}

bool PowerModel::keepsRecordingOf(const Track &track) const { return keptFor(track_key(track)) != nullptr; }

// Returns whether the series were computed anew. A recording that is already loaded for this track
// is left untouched, including what the user had computed from it.
bool PowerModel::follow(const Track &track) {
    const std::uint64_t key = track_key(track);
    if (const KeptRecording *r = keptFor(key)) {
        if (recording_ && hasData() && trackKey_ == key)
            return false;
        // Passing views into the kept entry works because nothing called from here changes kept_.
        loadRecordedSeries(track, r->km, r->time, r->heartRate, r->power, r->run);
        return true;
    }
    recompute(track);
    return true;
}

// Once the user asks for modelled times, the recording must go, or the next follow() would load it
// over the result.
void PowerModel::dropRecordingOfThisTrack() {
    std::erase_if(kept_, [this](const KeptRecording &r) { return r.trackKey == trackKey_; });
}

// The step table belongs to the model mode; with time stamps it is handed back empty.
void PowerModel::recalc(QString *stepTable) {
    if (timeStamp) {
        runTimeStamps();
        if (stepTable)
            stepTable->clear();
    } else {
        dropRecordingOfThisTrack();
        runModel(stepTable);
    }
}

void PowerModel::recalcRun() {
    if (!timeStamp)
        dropRecordingOfThisTrack();
    runRun();
}

// Common start of the modes: speed limits, first sample and energy sums. Of the times just
// seconds[0] is reset, because the time stamp modes still need the others.
void PowerModel::startMode(const PowerPhysics &ph) {
    const int n = this->n();
    if (n == 0)
        return;
    const double ar = params_->aRadial, ab = params_->aBreak;
    const std::size_t last = std::size_t(n) - 1;
    vmaxBend[last] = std::sqrt(bend[last] * ar);
    // Runs from the end to the start, as each limit depends on the next. The first term is the
    // cornering speed, the second the speed from which braking over one step still reaches the
    // next limit. With 5 m/s ahead, 5 m steps and 3 m/s² braking that is sqrt(30 + 25), about 7.4
    // m/s.
    for (int i = n - 2; i >= 0; --i) {
        const std::size_t u = std::size_t(i);
        vmaxBend[u] = std::min(std::sqrt(bend[u] * ar), std::sqrt(2 * delta_ * ab + vmaxBend[u + 1] * vmaxBend[u + 1]));
    }
    v[0] = ph.equilibriumSpeed(0, ph.windAlong(0));
    seconds[0] = power[0] = energy[0] = 0;
    ePlus_ = eMinus_ = 0;
}

// Carries the speed from sample to sample. Within a step, acceleration follows from surplus power
// and is updated once per second of riding; a step that would end above the bend limit is computed
// again as a uniform change of speed. Needs the series from prepare().
void PowerModel::runModel(QString *stepTable) {
    clear_upper_vector_state();
    const PowerPhysics ph = physics();
    const int n = this->n();
    if (stepTable)
        stepTable->clear();
    if (n == 0)
        return;
    startMode(ph);
    recording_ = false; // the model's own times replace the recorded ones
    const double m = ph.mass(), D = delta_;
    for (int i = 0; i + 1 < n; ++i) {
        const std::size_t u = std::size_t(i);
        const double s = (height[u + 1] - height[u]) / D;
        const double rho = ph.airDensity(height[u]);
        const double wind = ph.windAlong(azimut[u]);
        auto R = [&](double speed) { return ph.resistance(speed, s, wind, rho); };
        double vel = v[u];
        const double P0 = ph.available(vel, wind);
        // Surplus power divided by momentum is the acceleration. vel is not zero, since the ride
        // starts at kMinSpeed or faster.
        double a = (P0 - R(vel)) / m / vel;
        // Keeps a rider on a steep climb moving at kMinSpeed instead of stopping or rolling back.
        if (vel + a < kMinSpeed)
            a = kMinSpeed - vel;
        // whole seconds while the next one stays inside the step
        double x = 0, t = 0, E = 0, Pc = P0;
        // vel + a / 2 is the way covered in the next second. With D = 5, a speed of 2 and no
        // acceleration, two whole seconds fit, and the last metre takes the remaining 0.5 s.
        while (x + vel + a / 2 < D) {
            const double vnew = vel + a;
            double Pnew = ph.available(vnew, wind);
            double anew = a == 0 ? 0 : (Pnew - R(vnew)) / m / vnew;
            // When the acceleration is limited, the power is set back to what the limited value
            // needs, so that energy and motion agree.
            if (anew > kMaxAcceleration) {
                anew = kMaxAcceleration;
                Pnew = kMaxAcceleration * m * vnew + R(vnew);
            }
            // The same for the lowest speed: the power is whatever holding it takes, even beyond
            // the power curve.
            if (vnew + anew < kMinSpeed) {
                anew = kMinSpeed - vnew;
                Pnew = anew * vnew * m + R(vnew);
            }
            x += vel + a / 2;
            E += Pc;
            t += 1;
            vel = vnew;
            a = anew;
            Pc = Pnew;
        }
        // the remainder of the step
        const double rest = D - x;
        // Solves rest = vel * tau + a * tau² / 2 for tau. Without acceleration that formula would
        // divide by zero, so plain distance over speed is used. The max keeps the root real when
        // the speed would run out before the end of the step.
        const double tau = a != 0 ? (std::sqrt(std::max(0.0, 2 * a * rest + vel * vel)) - vel) / a : rest / vel;
        E += tau * Pc;
        t += tau;
        const double vEnd = vel + tau * a;
        if (stepTable)
            *stepTable += QString("%1\t%2\t%3\t%4\t%5\n")
                              .arg(i)
                              .arg(general(a), general(E / t), general(vEnd), general(2 * a * rest + vEnd * vEnd));
        if (vEnd < vmaxBend[u + 1]) {
            ePlus_ += E;
            v[u + 1] = vEnd;
        } else {
            // braking to, or riding at, the bend limit
            const double va0 = v[u], vb = vmaxBend[u + 1];
            // Replaces the time and energy found above by those of a uniform change from va0 to
            // vb. From 8 to 6 m/s over 5 m this takes 10 / 14, about 0.71 s.
            t = 2 * D / (va0 + vb);
            const int N = int(std::ceil(t));
            E = 0;
            // Adds up power at the middle of N equal time slices. Slices where the rider must push
            // count as work, those where the brakes take energy go to eMinus_, which is thus
            // negative or zero.
            for (int k = 0; k < N; ++k) {
                const double vk = va0 + (vb - va0) * (k + 0.5) / N;
                const double Pk = (vb - va0) / t * vk * m + R(vk);
                if (Pk > 0)
                    E += t * Pk / N;
                else
                    eMinus_ += t * Pk / N;
            }
            ePlus_ += E;
            v[u + 1] = vb;
        }
        seconds[u + 1] = seconds[u] + t;
        // The mean power of a step is stored at its end, so power[0] remains 0.
        power[u + 1] = E / t;
        energy[u + 1] = energy[u] + E;
    }
    makeSummary(ph);
}

// Mean speed over ten samples on both sides, fewer near the ends. The window evens out the coarse
// times of a recording; a window without duration gives 0.
double PowerModel::windowedSpeed(int j) const {
    const int n = this->n();
    const std::size_t lo = std::size_t(std::max(j - 10, 0)), hi = std::size_t(std::min(j + 10, n - 1));
    const double dt = seconds[hi] - seconds[lo];
    return dt > 0 ? (distance[hi] - distance[lo]) / dt : 0;
}

// Takes the mean over twenty samples on both sides from the energy differences, which weights
// power by time. energy must therefore be complete beforehand. The first and last sample keep
// their values.
void PowerModel::smoothPower() {
    const int n = this->n();
    std::vector<double> smoothed(power);
    for (int j = 1; j <= n - 2; ++j) {
        const std::size_t lo = std::size_t(std::max(j - 20, 0)), hi = std::size_t(std::min(j + 20, n - 1));
        const double dt = seconds[hi] - seconds[lo];
        if (dt > 0)
            smoothed[std::size_t(j)] = (energy[hi] - energy[lo]) / dt;
    }
    power.swap(smoothed);
}

// Keeps seconds as given and works out the power needed for them, from the change of speed plus
// the resistance.
void PowerModel::runTimeStamps() {
    clear_upper_vector_state();
    const PowerPhysics ph = physics();
    const int n = this->n();
    if (n == 0)
        return;
    startMode(ph);
    const double m = ph.mass();
    // A start above zero, since the acceleration term is multiplied by the previous speed.
    double vprev = 1;
    for (int j = 0; j + 1 < n; ++j) {
        const std::size_t u = std::size_t(j);
        const double vj = windowedSpeed(j);
        const double s = (height[u + 1] - height[u]) / delta_;
        const double rho = ph.airDensity(height[u]);
        const double dt = seconds[u + 1] - seconds[u];
        double Pj = dt > 0 ? (vj - vprev) / dt * vprev * m + ph.resistance(vj, s, ph.windAlong(azimut[u]), rho) : 0;
        double Ej = dt * Pj;
        // A step without positive power is braking: its energy goes to eMinus_, and the rider's
        // power and energy count as zero.
        if (!(Pj > 0)) {
            eMinus_ += Ej;
            Pj = Ej = 0;
        }
        ePlus_ += Ej;
        v[u + 1] = vj;
        power[u + 1] = Pj;
        energy[u + 1] = energy[u] + Ej;
        vprev = vj;
    }
    smoothPower();
    makeSummary(ph);
}

// Without time stamps the runner holds targetPower and the speed is searched for; with them the
// speed is given and the power is computed.
void PowerModel::runRun() {
    clear_upper_vector_state();
    const PowerPhysics ph = physics();
    const int n = this->n();
    if (n == 0)
        return;
    startMode(ph);
    const double m = ph.mass();
    const double etaRatio = params_->metabolicEfficiency / params_->formEfficiency;
    if (!timeStamp) {
        recording_ = false; // the runner's own times replace the recorded ones
        const double target = params_->targetPower;
        // First guess in m/s. It carries over from step to step, so on similar ground few
        // iterations are needed.
        double g = 4;
        for (int i = 0; i + 1 < n; ++i) {
            const std::size_t u = std::size_t(i);
            const double s = (height[u + 1] - height[u]) / delta_;
            const double rho = ph.airDensity(height[u]);
            const double wind = ph.windAlong(azimut[u]);
            double q = ph.runningPower(g, s, wind, rho);
            // A runner whose effort costs nothing (steep descents) speeds up until it does.
            for (int k = 0; std::fabs(q - target) > kRunTolerance && k < kMaxRootSteps; ++k) {
                // Power grows roughly in proportion to speed, so the speed is scaled by the ratio:
                // at 240 W for a target of 300 W it rises by a quarter. The clamp ends the growth
                // where no speed reaches the target.
                g = q > 0 ? g * target / q : g * 2;
                g = std::clamp(g, kMinSpeed, kMaxRunSpeed);
                q = ph.runningPower(g, s, wind, rho);
            }
            if (!std::isfinite(g))
                g = kMinSpeed;
            const double dt = delta_ / g;
            ePlus_ += q * dt;
            v[u + 1] = g;
            seconds[u + 1] = seconds[u] + dt;
            power[u + 1] = q;
            energy[u + 1] = energy[u] + q * dt;
        }
    } else {
        const double h = params_->bodyHeight / 1.8;
        // density 200 m up: exp(-0.025038857142857144) and 1.5 K warmer
        const double rho200 = std::exp(-0.025038857142857144) * params_->airPressure * 100 /
                              (287.058 * (params_->temperature + 273.15 + 1.5));
        // The air resistance factor is the same for all samples here, so it is computed once
        // before the loop.
        const double K = kRunAir * h * h * (rho200 / 1.225) * etaRatio;
        for (int j = 0; j + 1 < n; ++j) {
            const std::size_t u = std::size_t(j);
            const double s = (height[u + 1] - height[u]) / delta_;
            // Distances are horizontal; the root turns the speed into the one along the slope, at
            // s = 0.1 about 0.5 percent more.
            const double vj = windowedSpeed(j) * std::sqrt(1 + s * s);
            const double va = vj - ph.windAlong(azimut[u]);
            const double s2 = s * s, s3 = s2 * s, s4 = s3 * s, s5 = s4 * s;
            const double cr = 155.4 * s5 - 30.4 * s4 - 43.4 * s3 + 46.3 * s2 + 19.5 * s + 3.6;
            const double Pj = cr * vj * m * etaRatio + vj * K * va * va;
            const double Ej = (seconds[u + 1] - seconds[u]) * Pj;
            ePlus_ += Ej;
            v[u + 1] = vj;
            power[u + 1] = Pj;
            energy[u + 1] = energy[u] + Ej;
        }
        smoothPower();
    }
    makeSummary(ph);
}

// Stores a copy under the track's key before loading it, so that follow() can bring the recording
// back later.
void PowerModel::loadRecorded(const Track &track, std::span<const double> km, std::span<const double> time,
                              std::span<const double> heartRate, std::span<const double> power, bool run) {
    KeptRecording r{track_key(track),
                    {km.begin(), km.end()},
                    {time.begin(), time.end()},
                    {heartRate.begin(), heartRate.end()},
                    {power.begin(), power.end()},
                    run};
    const std::uint64_t key = r.trackKey;
    // A track has one recording at most: a new one replaces the old and becomes the youngest.
    std::erase_if(kept_, [key](const KeptRecording &k) { return k.trackKey == key; });
    // When the store is full, the entry at the front, which is the oldest, makes room.
    if (kept_.size() >= kKeptRecordings)
        kept_.erase(kept_.begin());
    kept_.push_back(std::move(r));
    const KeptRecording &k = kept_.back();
    loadRecordedSeries(track, k.km, k.time, k.heartRate, k.power, run);
}

void PowerModel::loadRecordedSeries(const Track &track, std::span<const double> km, std::span<const double> time,
                                    std::span<const double> heartRate, std::span<const double> power_, bool run) {
    prepare(track);
    // Samples count as far as all four series reach.
    const std::size_t count = std::min({km.size(), time.size(), heartRate.size(), power_.size()});
    const int n = this->n();
    if (count == 0 || n == 0)
        return;
    recordDate = std::int64_t(time[0]);
    timeStamp = true;
    std::size_t k = 0;
    for (int j = 0; j < n; ++j) {
        const std::size_t u = std::size_t(j);
        const std::size_t before = k;
        // k moves to the first recorded sample at or beyond this distance and does not go back, so
        // km has to rise.
        while (k < count && distance[u] > km[k] * 1000)
            ++k;
        // Averages over the recorded samples from the previous cursor to the present one, both
        // included. Moving from 3 to 6 averages four samples; a cursor that stays still gives one,
        // so the divisor is at least 1.
        const std::size_t lo = std::min(before, count - 1), hi = std::min(k, count - 1);
        double sp = 0, sb = 0;
        for (std::size_t r = lo; r <= hi; ++r) {
            sp += power_[r];
            sb += heartRate[r];
        }
        power[u] = sp / double(hi - lo + 1);
        bpm[u] = sb / double(hi - lo + 1);
        if (j == 0) {
            seconds[0] = 0;
        } else if (k < count && k >= 1 && km[k] * 1000 >= distance[u] && km[k] > km[k - 1]) {
            // Interpolates between the two samples around the distance. With 100 s at 1.000 km and
            // 102 s at 1.010 km, 1005 m gives f = 0.5 and 101 s, from which time[0] is taken off.
            const double f = (distance[u] - km[k - 1] * 1000) / ((km[k] - km[k - 1]) * 1000);
            seconds[u] = (time[k - 1] - time[0]) + f * (time[k] - time[k - 1]);
        } else {
            // Beyond the recording, or where it makes no progress in distance, a step is given one
            // second so that the times go on rising.
            seconds[u] = seconds[u - 1] + 1;
        }
        if (j > 0) {
            // A single repeated time makes the stamps unusable for the whole ride.
            if (seconds[u] == seconds[u - 1])
                timeStamp = false;
            energy[u] = energy[u - 1] + (seconds[u] - seconds[u - 1]) * power[u];
        }
    }
    // Less than one joule in all means that no power was recorded. It is then computed by the mode
    // that fits; otherwise the recorded power stays and just the speeds are derived.
    if (energy[std::size_t(n) - 1] < 1) {
        if (run)
            runRun();
        else if (timeStamp)
            runTimeStamps();
        else
            runModel();
    } else {
        for (int j = 0; j < n; ++j)
            v[std::size_t(j)] = windowedSpeed(j);
        ePlus_ = energy[std::size_t(n) - 1];
    }
    // Whatever mode filled the gaps, the heart rates (and mostly the times) are the
    // recording's: they stay with this track.
    recording_ = true;
}

void PowerModel::makeSummary(const PowerPhysics &ph) {
    const int n = this->n();
    const double T = n ? seconds[std::size_t(n) - 1] : 0;
    // Without time or work the figures below would divide by zero, so the summary stays empty.
    if (n < 2 || !(T > 0) || !(ePlus_ != 0)) {
        summary_.clear();
        return;
    }
    const double vm = distance[std::size_t(n) - 1] / T;
    const Shares sh = shares();
    summary_ = QString("<v> = %1\n<P> = %2 W\n%3% Eflat\n%4% Ebrake\n%5% Eclimb+wind")
                   .arg(general(vm * 3.6), general(ePlus_ / T))
                   .arg(sh.flat, 100, 'f', 0)
                   .arg(sh.brake, 100, 'f', 0)
                   .arg(sh.climb, 100, 'f', 0);
    (void)ph;
}

// Splits the work into a flat windless ride at the mean speed, the braking losses and the rest.
// The three add up to 100: with 1000 kJ of work, -100 kJ braked away and 600 kJ for the flat ride
// they are 60, 10 and 30 percent.
PowerModel::Shares PowerModel::shares() const {
    Shares s;
    const int n = this->n();
    const double T = n ? seconds[std::size_t(n) - 1] : 0;
    if (!(T > 0) || ePlus_ == 0)
        return s;
    const PowerPhysics ph = physics();
    const double vm = distance[std::size_t(n) - 1] / T;
    // the reference direction is perpendicular to the wind: the wind adds nothing
    const double Rf = ph.resistance(vm, 0, 0, ph.airDensity(0));
    s.flat = Rf * T / ePlus_ * 100;
    s.brake = eMinus_ / ePlus_ * -100;
    s.climb = (ePlus_ + eMinus_ - Rf * T) / ePlus_ * 100;
    return s;
}

// ---------------------------------------------------------------- queries

int PowerModel::indexAt(double xKm) const {
    const int n = this->n();
    if (n < 2 || !(distance[std::size_t(n) - 1] > 0))
        return -1;
    // Rounds up to the next sample: n = 200, a last distance of 995 m and x = 0.5 km give 100.5,
    // so 101. The range is tested before the cast, and the negated test drops NaN. The last
    // distance itself gives n and thus -1.
    const double r = std::ceil(n * xKm * 1000 / distance[std::size_t(n) - 1]);
    if (!(r >= 0) || r >= n)
        return -1;
    return int(r);
}

namespace {
// Positions off the track have index -1 and read as 0.
double at(const std::vector<double> &series, int i) { return i >= 0 ? series[std::size_t(i)] : 0; }
} // namespace

double PowerModel::speedAt(double xKm) const { return at(v, indexAt(xKm)) * 3.6; }
double PowerModel::powerAt(double xKm) const { return at(power, indexAt(xKm)); }
double PowerModel::bpmAt(double xKm) const { return at(bpm, indexAt(xKm)); }
double PowerModel::heightAt(double xKm) const { return at(height, indexAt(xKm)); }
double PowerModel::secondsAt(double xKm) const { return at(seconds, indexAt(xKm)); }

// Uses the differences at both ends, so long steps weigh more than short ones. Gives 0 when an end
// lies off the track or no time passes between them.
double PowerModel::meanSpeed(double aKm, double bKm) const {
    const int ia = indexAt(aKm), ib = indexAt(bKm);
    if (ia < 0 || ib < 0 || !(seconds[std::size_t(ib)] > seconds[std::size_t(ia)]))
        return 0;
    return (distance[std::size_t(ib)] - distance[std::size_t(ia)]) /
           (seconds[std::size_t(ib)] - seconds[std::size_t(ia)]) * 3.6;
}

double PowerModel::meanPower(double aKm, double bKm) const {
    const int ia = indexAt(aKm), ib = indexAt(bKm);
    if (ia < 0 || ib < 0 || !(seconds[std::size_t(ib)] > seconds[std::size_t(ia)]))
        return 0;
    return (energy[std::size_t(ib)] - energy[std::size_t(ia)]) /
           (seconds[std::size_t(ib)] - seconds[std::size_t(ia)]);
}

double PowerModel::meanBpm(double aKm, double bKm) const {
    return mean_bpm_between(seconds, bpm, indexAt(aKm), indexAt(bKm));
}
double PowerModel::NP(double aKm, double bKm) const {
    return normalized_power_between(seconds, power, indexAt(aKm), indexAt(bKm));
}
double PowerModel::TRIMP(double aKm, double bKm) const {
    return trimp_between(seconds, bpm, indexAt(aKm), indexAt(bKm), recordDate);
}

double PowerModel::totalTime() const { return n() ? seconds.back() : 0; }
double PowerModel::totalDistance() const { return n() ? distance.back() : 0; }
double PowerModel::totalMeanSpeed() const {
    return totalTime() > 0 ? totalDistance() / totalTime() * 3.6 : 0;
}
// ePlus_ leaves out the energy lost in braking, so this is the mean of what the rider puts in.
double PowerModel::totalMeanPower() const { return totalTime() > 0 ? ePlus_ / totalTime() : 0; }
// Stops 10 m before the end, because indexAt() gives -1 at the last distance itself.
double PowerModel::totalNP() const { return NP(0, totalDistance() / 1000 - 0.01); }
double PowerModel::totalBpm() const { return meanBpm(0, totalDistance() / 1000 - 0.01); }
double PowerModel::totalTRIMP() const { return TRIMP(0, totalDistance() / 1000 - 0.01); }

QString PowerModel::modelTable() const {
    QString text = "distance [meter]\theight [meter]\tazimut\tbend\tvmax due to bend\tcalculated v\tseconds\tPower\t"
                   "Energy\tbpm\n";
    // The order has to match the column titles above.
    const std::vector<double> *cols[] = {&distance, &height, &azimut, &bend, &vmaxBend,
                                         &v,        &seconds, &power, &energy, &bpm};
    for (int i = 0; i < n(); ++i) {
        for (const auto *c : cols)
            text += general((*c)[std::size_t(i)]) + '\t';
        text += '\n';
    }
    return text;
}

// Compares neighbours for exact equality; a series of fewer than two samples has no repeat.
bool PowerModel::secondsRepeat() const {
    for (std::size_t i = 1; i < seconds.size(); ++i)
        if (seconds[i] == seconds[i - 1])
            return true;
    return false;
}
