// The "/D" switch, set once by the run driver before the list is built: names are
// listed when found, and unrecognised token forms are warned about with a pause.
#pragma once

extern bool DetailMode;
