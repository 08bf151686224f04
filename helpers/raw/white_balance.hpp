// White balance as a colour temperature and a tint, mapped to the channel
// multipliers of one camera through its colour matrix.
//
// A temperature names a point on the Planckian locus (CIE 1960 uv); the tint
// moves it at right angles to the locus, 1/3000 uv per unit, positive towards
// magenta. The illuminant's XYZ through the camera's XYZ-to-camera matrix is
// the colour the camera records for a grey surface under that light, so the
// multipliers are its reciprocals.
#pragma once

#include <array>
#include <optional>

namespace raw_helper::white_balance {

using Matrix3 = std::array<std::array<double, 3>, 3>;

struct Neutral {
  double temperature = 0;  // kelvin
  double tint = 0;
};

// The XYZ-to-camera matrix of a camera known by its camera-to-linear-sRGB
// matrix (a decoder's, which maps the camera's daylight white to white);
// none when that matrix is singular.
std::optional<Matrix3> xyz_to_camera_from(const Matrix3& camera_to_srgb);

// Channel multipliers (R, G, B), green 1; none when the matrix turns the
// illuminant into no usable camera colour.
std::optional<std::array<double, 3>> multipliers(const Matrix3& xyz_to_camera, const Neutral& neutral);
// The temperature and tint whose multipliers are these (as-shot multipliers
// of a camera); none for a singular matrix or a colour far off the locus.
std::optional<Neutral> neutral_of(const Matrix3& xyz_to_camera, const std::array<double, 3>& multipliers);

}  // namespace raw_helper::white_balance
