\name{netsize-package}
\alias{netsize-package}
\docType{package}
\title{How many people a person knows, from birthday surveys}
\description{
\code{\link{ns_estimate}} estimates the spread of personal network sizes
from a survey's answers; \code{\link{ns_calibrate}} checks a setting's
calibration. The package compiles netsize's own C++ core and gives the
command line's numbers, to the bit. See \code{vignette("netsize")}.
}
