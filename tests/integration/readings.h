#pragma once
// What the fake core writes as its unprompted readings, shared by the cases
// that put parcels on the platform.

namespace fixture {

// A parcel of 100 x 300 x 200 mm and 1500 g.
inline constexpr char kParcel[] = R"({"X":100,"Y":300,"Z":200,"W":1500})";
// The same parcel with a fraction of a millimetre, which the station cuts off.
inline constexpr char kParcelWithFraction[] = R"({"X":100.9,"Y":300,"Z":200,"W":1500})";
// The platform empty.
inline constexpr char kEmpty[] = R"({"MEASURE_ERROR_EMPTY_W":true})";

}  // namespace fixture
