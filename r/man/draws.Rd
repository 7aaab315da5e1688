\name{draws}
\alias{draws}
\alias{draws.netsize_fit}
\title{Unweighted posterior draws}
\description{
Resamples a fit's weighted candidates: each draw is a candidate picked with
chance its weight over the total weight, independently.
}
\usage{
draws(x, ...)
\method{draws}{netsize_fit}(x, n = 1000, seed = 1, ...)
}
\arguments{
  \item{x}{a \code{netsize_fit}.}
  \item{n}{how many draws.}
  \item{seed}{the draws' seed: the same seed gives the same draws.}
  \item{...}{unused.}
}
\value{
A data frame with a row per draw: \code{draw}, \code{candidate} (the
candidate's place in the run, from 1) and a column \code{share_N} per bin of
\code{N} people known.
}
\examples{
fit <- ns_estimate(candidates = 320, surveys = 1000)
head(draws(fit, 100))
}
