// For the shipped installer only: it must start on C libraries back to glibc 2.17. Built
// on Debian 11 it needs nothing newer, but for pow and log, which the toolkit calls (for
// arcs and colours) and which glibc 2.29 gave new versions that differ only in how they
// report errors the toolkit never looks at. The link maps every call of them, the
// toolkit's included (-Wl,--wrap), to these, which call the first versions.
extern "C" {
double vortilan_old_pow(double, double);
double vortilan_old_log(double);
__asm__(".symver vortilan_old_pow,pow@GLIBC_2.2.5");
__asm__(".symver vortilan_old_log,log@GLIBC_2.2.5");

double __wrap_pow(double x, double y) {
  return vortilan_old_pow(x, y);
}
double __wrap_log(double x) {
  return vortilan_old_log(x);
}
}
