\name{respondents}
\alias{respondents}
\alias{hidden}
\alias{respondents.netsize_fit}
\alias{hidden.netsize_fit}
\title{Scale-up surveys' respondents and hidden group}
\description{
For a network scale-up survey: each respondent's estimated network size,
and the hidden group's size. Not available yet in this version of netsize:
both stop with an error that says so.
}
\usage{
respondents(fit, ...)
hidden(fit, ...)
}
\arguments{
  \item{fit}{a \code{netsize_fit}.}
  \item{...}{unused.}
}
\value{None yet: an error of class \code{netsize_error}.}
