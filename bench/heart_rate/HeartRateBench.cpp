// Both heart-rate estimators on the same generated recordings: our PPG
// library as zvr links it, and the sampler's own zero-crossing estimator.
// The recordings come from the emulator's pulse generator, which shares no
// code with either. Per recording and estimator: the mean absolute error of
// the readings, the share of time with a reading within 5 bpm, the time to
// the first reading, the time to follow a step and the time for the readings
// to go after a loss of contact.
//
//     build/bench/heart_rate/bench_heart_rate [trace "recording name"]

#include "SensorSignals.h"
#include "ppg/PpgLibrary.h"
#include "tasks/ZvHeartRateSampler.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPollMillis = 20;  // the bio task's period
constexpr double kSettleSeconds = 10; // accuracy counts from here on
constexpr double kWithin = 5;         // bpm
// A reading has to stay within kWithin for this long after a step before the step counts as
// followed.
constexpr double kFollowHoldSeconds = 5;

// bpm has no default and has to be set before run, since calling an empty std::function throws.
// Without clean or moderate, and without a loss of contact, a recording gets no goal in the table.
struct Recording {
    std::string name;
    double seconds = 90;
    std::function<double(double)> bpm; // true rate at a time (s)
    std::function<bool(double)> contact = [](double) { return true; };
    double noise = 150;
    double motion = 0;
    double stepAt = -1; // s, for the time to follow
    uint64_t seed = 1;
    bool clean = false; // judged against the clean goal
    bool moderate = false;
};

// Counts are in polls of 20 ms. judged covers the polls with contact after the settling time,
// readings those among them with a rate above 0, so within <= readings <= judged. The times stay
// -1 until they are known, which prints as a dash.
struct Figures {
    double absoluteError = 0;
    int readings = 0;
    int within = 0;
    int judged = 0;
    double firstReading = -1;
    double followed = -1;
    double goneAfter = -1; // longest time a reading outlived a loss of contact
};

std::vector<Recording> recordings() {
    std::vector<Recording> list;
    for (double rate : {45.0, 60.0, 72.0, 90.0, 120.0, 150.0, 180.0}) {
        Recording r;
        r.name = "steady " + std::to_string(static_cast<int>(rate));
        r.bpm = [rate](double) { return rate; };
        r.seed = static_cast<uint64_t>(rate);
        r.clean = true;
        list.push_back(r);
    }
    Recording ramp;
    ramp.name = "ramp 60-150 in 60 s";
    ramp.seconds = 100;
    // 60 until 20 s, then 1.5 bpm more each second: 105 at 50 s and 150 at 80 s, held to the end
    // at 100 s.
    ramp.bpm = [](double t) { return t < 20 ? 60.0 : t < 80 ? 60.0 + 1.5 * (t - 20) : 150.0; };
    list.push_back(ramp);
    Recording step;
    step.name = "step 70-110 at 40 s";
    step.bpm = [](double t) { return t < 40 ? 70.0 : 110.0; };
    step.stepAt = 40;
    list.push_back(step);
    for (double noise : {600.0, 1500.0, 3000.0, 10000.0}) {
        Recording r;
        r.name = "noise " + std::to_string(static_cast<int>(noise)) + " at 72";
        r.bpm = [](double) { return 72.0; };
        r.noise = noise;
        r.seed = static_cast<uint64_t>(noise);
        r.moderate = noise == 600;
        list.push_back(r);
    }
    for (double motion : {1500.0, 4000.0, 10000.0, 30000.0}) {
        Recording r;
        r.name = "motion " + std::to_string(static_cast<int>(motion)) + " at 72";
        r.bpm = [](double) { return 72.0; };
        r.motion = motion;
        // The 7 keeps the seeds apart from the noise recordings of the same number: 1507 here,
        // 1500 there.
        r.seed = static_cast<uint64_t>(motion) + 7;
        r.moderate = motion == 1500;
        list.push_back(r);
    }
    // Away from 70, where the own estimator's starting candidates sit.
    Recording fastNoise;
    fastNoise.name = "noise 1500 at 120";
    fastNoise.bpm = [](double) { return 120.0; };
    fastNoise.noise = 1500;
    list.push_back(fastNoise);
    Recording fastMotion;
    fastMotion.name = "motion 10000 at 120";
    fastMotion.bpm = [](double) { return 120.0; };
    fastMotion.motion = 10000;
    list.push_back(fastMotion);
    Recording both;
    both.name = "noise 600 + motion 1500 at 84";
    both.bpm = [](double) { return 84.0; };
    both.noise = 600;
    both.motion = 1500;
    both.moderate = true;
    list.push_back(both);
    Recording contact;
    contact.name = "contact lost 30-35 s, 60-62 s";
    contact.bpm = [](double) { return 76.0; };
    // The upper ends are open: at exactly 35 s and 62 s contact is back.
    contact.contact = [](double t) { return !(t >= 30 && t < 35) && !(t >= 60 && t < 62); };
    list.push_back(contact);
    return list;
}

// With a trace, every half second: time, true rate, both readings, our result and grade.
void run(const Recording& recording, Figures& ours, Figures& own, bool trace = false) {
    // The sampler opens the library as zvr does; its own estimator runs on.
    ZvHeartRateSampler sampler({});
    PxiAlg_Close();
    zvremu::PulseSensor sensor(recording.seed);
    sensor.noise = recording.noise;
    sensor.motion = recording.motion;
    sensor.restart(0);
    double lostAt = -1;
    // Start of the current stretch near the true rate, per estimator: 0 is ours, 1 the sampler's
    // own. -1 means outside.
    double followStart[2] = {-1, -1};
    for (uint64_t now = kPollMillis; now <= static_cast<uint64_t>(recording.seconds * 1000);
         now += kPollMillis) {
        const double t = static_cast<double>(now) / 1000.0;
        const double truth = recording.bpm(t);
        const bool touching = recording.contact(t);
        sensor.bpm = truth;
        const zvremu::PulseSensor::Reading reading = sensor.read(now, touching);
        unsigned char block[PXIALG_PPG_BLOCK_SIZE] = {};
        block[0] = reading.counter;
        // The sample goes in lowest byte first: 0x01020304 fills block[1] to block[4] with 04 03
        // 02 01.
        for (int i = 0; i < 4; ++i)
            block[1 + i] = static_cast<unsigned char>(reading.sample >> (8 * i));
        block[9] = reading.elapsed;
        block[11] = reading.contact ? 1 : 0;
        // The motion record stays zero even in the motion recordings, so the library sees movement
        // only in what the sensor reads.
        const unsigned char motion[PXIALG_MEMS_RECORD_SIZE] = {};

        // Reset each poll, so a result other than Ok counts as no reading instead of repeating the
        // last rate.
        float ourRate = 0;
        const int result = PxiAlg_Process(block, motion);
        if (result == PxiAlgResult_Ok)
            PxiAlg_HrGet(&ourRate);
        const double ownRate = sampler.EagleAlg_Process(reading.sample, reading.elapsed, block[11]);
        if (trace && now % 500 == 0) {
            float grade = 0;
            PxiAlg_GetSigGrade(&grade);
            std::printf("%6.1f %6.1f %6.1f %6.1f %d %.2f %u\n", t, truth, ourRate, ownRate, result, grade,
                        reading.sample);
        }

        // The first poll without contact starts the clock and contact clears it, so the two losses
        // of one recording are timed apart.
        if (!touching && lostAt < 0)
            lostAt = t;
        if (touching)
            lostAt = -1;
        Figures* figures[2] = {&ours, &own};
        const double rates[2] = {ourRate, ownRate};
        for (int e = 0; e < 2; ++e) {
            Figures& f = *figures[e];
            const double rate = rates[e];
            if (rate > 0 && f.firstReading < 0)
                f.firstReading = t;
            // goneAfter keeps the longest time over the losses. With contact lost at 30 s and the
            // last reading at 31.48 s it is 1.48 + 0.02 = 1.5 s; one poll is added because a
            // reading stands until the next. Readings that vanish at once give 0 rather than -1,
            // which is left to recordings without a loss. The continue keeps these polls out of
            // accuracy and following.
            if (!touching) {
                if (rate > 0)
                    f.goneAfter = std::max(f.goneAfter, t - lostAt + kPollMillis / 1000.0);
                else
                    f.goneAfter = std::max(f.goneAfter, 0.0);
                continue;
            }
            // With the step at 40 s and readings inside 105 to 115 from 46.2 s on, the hold is
            // complete at 51.2 s and followed becomes 6.2 s: the hold itself is not counted. One
            // poll outside the band or without a reading starts the wait over.
            if (recording.stepAt >= 0 && t >= recording.stepAt && f.followed < 0) {
                if (rate > 0 && std::abs(rate - truth) <= kWithin) {
                    if (followStart[e] < 0)
                        followStart[e] = t;
                    if (t - followStart[e] >= kFollowHoldSeconds)
                        f.followed = followStart[e] - recording.stepAt;
                } else {
                    followStart[e] = -1;
                }
            }
            // Placed after the first reading and the step, which are timed during the settling
            // seconds too.
            if (t < kSettleSeconds)
                continue;
            ++f.judged;
            // A poll without a reading lowers the within share but not the mean error, so an
            // estimator that stays silent shows in the share alone.
            if (rate > 0) {
                ++f.readings;
                f.absoluteError += std::abs(rate - truth);
                if (std::abs(rate - truth) <= kWithin)
                    ++f.within;
            }
        }
    }
}

std::string seconds(double s) {
    if (s < 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

std::string column(const Figures& f) {
    char text[128];
    char mae[16] = "-";
    if (f.readings)
        std::snprintf(mae, sizeof mae, "%.2f", f.absoluteError / f.readings);
    std::snprintf(text, sizeof text, "%6s %5.0f%% %7s %7s %7s", mae,
                  f.judged ? 100.0 * f.within / f.judged : 0.0, seconds(f.firstReading).c_str(),
                  seconds(f.followed).c_str(), seconds(f.goneAfter).c_str());
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "trace") {
        for (const Recording& recording : recordings()) {
            if (recording.name == argv[2]) {
                Figures ours;
                Figures own;
                run(recording, ours, own, true);
                return 0;
            }
        }
        std::fprintf(stderr, "no recording \"%s\"\n", argv[2]);
        return 1;
    }
    std::printf("Heart rate: our PPG library against the sampler's own estimator\n");
    std::printf(
        "MAE in bpm over readings after %.0f s; within: share of that time with a reading within %.0f bpm;\n"
        "first: first reading; follow: from the step until %.0f s within %.0f bpm; gone: readings after "
        "contact loss\n\n",
        kSettleSeconds, kWithin, kFollowHoldSeconds, kWithin);
    std::printf("%-31s | %-38s | %-38s | %s\n", "", "ours", "own (EagleAlg_Process)", "goal");
    std::printf("%-31s | %6s %6s %7s %7s %7s | %6s %6s %7s %7s %7s |\n", "recording", "MAE", "within",
                "first", "follow", "gone", "MAE", "within", "first", "follow", "gone");
    for (const Recording& recording : recordings()) {
        Figures ours;
        Figures own;
        run(recording, ours, own);
        std::string goal;
        // No readings at all counts as a huge error, so the goal is missed.
        const double mae = ours.readings ? ours.absoluteError / ours.readings : 1e9;
        // Only our library is held to a goal. The third case applies to recordings with a loss of
        // contact, where goneAfter is 0 or more. A missed goal shows in the table; the exit status
        // stays 0.
        if (recording.clean)
            goal = mae <= 1 ? "MAE <= 1: met" : "MAE <= 1: MISSED";
        else if (recording.moderate)
            goal = mae <= 3 ? "MAE <= 3: met" : "MAE <= 3: MISSED";
        else if (ours.goneAfter >= 0)
            goal = ours.goneAfter <= 2 ? "gone <= 2 s: met" : "gone <= 2 s: MISSED";
        std::printf("%-31s | %s | %s | %s\n", recording.name.c_str(), column(ours).c_str(),
                    column(own).c_str(), goal.c_str());
    }
    return 0;
}
