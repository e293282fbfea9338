#pragma once
// Least-time routing: every link's weight becomes the seconds the power model's rider needs
// for it, riding each height step at the equilibrium speed of its gradient. GUI-free.
#include "profile/power_model.h"

#include <cstdint>
#include <vector>

class OSM;
struct KOO;
struct Neighbour;

// Seconds for one directed link (its shared profile walked in its direction of travel).
float link_travel_time(const Neighbour &link, const PowerPhysics &physics);
// Sets the weight of every link of the network; returns the number of links set.
std::int64_t set_travel_time_weights(OSM &db, const PowerPhysics &physics);
// Sets the weights of the links at one crossroad and of their reverse copies (new links of a
// beeline or a split way).
void set_travel_time_weights_at(OSM &db, KOO *crossroad, const PowerPhysics &physics);
// Σ of the links' travel times (null entries count nothing).
double route_travel_time(const std::vector<Neighbour *> &links, const PowerPhysics &physics);
