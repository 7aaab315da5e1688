\name{netsize_fit}
\alias{netsize_fit}
\alias{print.netsize_fit}
\alias{summary.netsize_fit}
\alias{print.summary.netsize_fit}
\alias{plot.netsize_fit}
\alias{as.data.frame.netsize_fit}
\title{What a netsize fit shows}
\description{
The methods of the objects \code{\link{ns_estimate}} returns: the table of
shares, the summary's tables as data frames, a plot, and a data frame of
bins.
}
\usage{
\method{print}{netsize_fit}(x, ...)
\method{summary}{netsize_fit}(object, ...)
\method{print}{summary.netsize_fit}(x, digits = 4, ...)
\method{plot}{netsize_fit}(x, ...)
\method{as.data.frame}{netsize_fit}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{x, object}{a \code{netsize_fit}, or its summary.}
  \item{digits}{significant digits to print.}
  \item{row.names, optional}{as for \code{as.data.frame}.}
  \item{...}{passed on to \code{barplot} by \code{plot}; otherwise unused.}
}
\value{
\code{summary} returns a \code{summary.netsize_fit}: \code{people_known}
(the average and the median number of people known, posterior against
prior), \code{bins} (a data frame of each bin's figures), \code{run} (the
run's figures) and the log evidence. \code{as.data.frame} has a row per
bin. \code{plot} draws the shares with their 90\% intervals over the
prior's 90\% band, and the average number of people known, posterior
against prior.
}
\examples{
fit <- ns_estimate(candidates = 320, surveys = 1000)
summary(fit)
as.data.frame(fit)
plot(fit)
}
