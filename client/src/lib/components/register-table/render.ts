/**
 * What a header or cell function may return besides text: a snippet or a component with its
 * argument, drawn by `FlexRender.svelte`.
 */
import type { Component, Snippet } from 'svelte';

export class RenderSnippet<T = unknown> {
	constructor(
		readonly snippet: Snippet<[T]>,
		readonly argument: T
	) {}
}

export class RenderComponent<Props extends Record<string, unknown> = Record<string, unknown>> {
	constructor(
		readonly component: Component<Props>,
		readonly props: Props
	) {}
}

export function renderSnippet<T>(snippet: Snippet<[T]>, argument: T): RenderSnippet<T> {
	return new RenderSnippet(snippet, argument);
}

export function renderComponent<Props extends Record<string, unknown>>(component: Component<Props>, props: Props): RenderComponent<Props> {
	return new RenderComponent(component, props);
}
