// What the table reads of the page: its path and shallow-routing state.
export const page = {
	get url(): URL {
		return new URL(window.location.href);
	},
	state: {}
};
