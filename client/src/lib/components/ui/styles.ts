/**
 * Class sets for the floating primitives of bits-ui (menus, popovers, command lists, tabs), so every
 * menu and list in the product looks the same.
 */
export const floatingPanel = 'z-50 min-w-[8rem] overflow-hidden rounded-lg border bg-card p-1 text-card-foreground shadow-lg outline-none';

export const menuItem =
	'relative flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none select-none data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground data-[disabled]:pointer-events-none data-[disabled]:opacity-50';

export const menuLabel = 'px-2 py-1.5 text-xs font-medium text-muted-foreground';

export const menuSeparator = '-mx-1 my-1 h-px bg-border';

export const commandInput = 'flex h-10 w-full border-b bg-transparent px-3 text-sm outline-none placeholder:text-muted-foreground';

export const commandItem =
	'relative flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none select-none data-[selected]:bg-accent data-[selected]:text-accent-foreground data-[disabled]:pointer-events-none data-[disabled]:opacity-50';

export const commandHeading = 'px-2 py-1.5 text-xs font-medium text-muted-foreground';

export const tabsList = 'inline-flex h-10 w-full items-center rounded-lg bg-muted p-1 text-muted-foreground';

export const tabsTrigger =
	'inline-flex h-full flex-1 cursor-pointer items-center justify-center rounded-md px-3 text-sm font-medium whitespace-nowrap transition-colors data-[state=active]:bg-card data-[state=active]:text-foreground data-[state=active]:shadow-sm focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none';
