#pragma once
// The vehicle motion and measurement functions and their exact Jacobians on
// plain arrays. Callers zero-fill the outputs; the functions write only the
// entries that can be non-zero. Jacobians are stored row by row: entry (i, j)
// (from 0) is out[i * 14 + j], the derivative of output i by state value j.
//
// State (14): position x, y, z (global); body velocity x, z; body acceleration
// x, z; body-to-global quaternion w, x, y, z; body angular velocity x, y, z.
// Measurement (17): position (3), forward speed, quaternion (4), angular
// velocity (3), global velocity (3), specific force in body axes (3).

void automotiveProcessModel(double px, double py, double pz, double vx, double vz, double ax, double az, double qw,
                            double qx, double qy, double qz, double wx, double wy, double wz, double dt, double* out);

void automotiveProcessModelJacobian(double vx, double ax, double az, double qw, double qx, double qy, double qz,
                                    double wx, double wy, double wz, double dt, double* out);

void automotiveMeasurementModel(double px, double py, double pz, double vx, double vz, double ax, double az, double qw,
                                double qx, double qy, double qz, double wx, double wy, double wz, double* out);

void automotiveMeasurementModelJacobian(double vx, double vz, double ax, double az, double qw, double qx, double qy,
                                        double qz, double* out);
