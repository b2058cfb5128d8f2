#pragma once
// The download list as assistive technology reads it: one item per row, named by its title, described
// by its state, file, size, progress or cause, with the row's actions (open, retry, cancel, …) as the
// item's actions. Qt's own list items carry the title only and offer nothing but selection.
namespace download_list_accessible {

// Makes the list views of download list panels use these items; once per program, any later call
// does nothing.
void install();

}  // namespace download_list_accessible
