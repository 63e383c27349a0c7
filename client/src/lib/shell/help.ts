/** The three help dialogs share one form; these are their texts and calls. */
import type { HelpPath } from './api';

export type HelpKind = 'support' | 'feedback' | 'referral';

export interface HelpDialogConfig {
	title: string;
	description?: string;
	emailLabel: string;
	subjectLabel: string;
	subjectPlaceholder: string;
	messagePlaceholder: string;
	submit: string;
	path: HelpPath;
	success: string;
	failure: string;
}

export const HELP_DIALOGS: Record<HelpKind, HelpDialogConfig> = {
	support: {
		title: 'Support',
		description: "Describe the issue you're experiencing and we'll respond to your email as soon as possible.",
		emailLabel: "Email (we'll respond here)",
		subjectLabel: 'Subject',
		subjectPlaceholder: 'Brief description of your support request',
		messagePlaceholder: 'Detailed support request...',
		submit: 'Submit Support Request',
		path: '/api/support',
		success: "We'll get back to you shortly!",
		failure: 'Failed to send support request'
	},
	feedback: {
		title: 'Feedback',
		description: 'Share your thoughts, suggestions, or report issues to help us improve.',
		emailLabel: 'Email',
		subjectLabel: 'Subject',
		subjectPlaceholder: 'Brief description of your feedback',
		messagePlaceholder: 'Detailed feedback...',
		submit: 'Submit Feedback',
		path: '/api/feedback',
		success: 'Thank you for your feedback!',
		failure: 'Failed to send feedback'
	},
	referral: {
		title: 'Refer & Earn',
		emailLabel: 'Email',
		subjectLabel: 'Referral Organisation',
		subjectPlaceholder: 'Who are you referring Brenso to?',
		messagePlaceholder: 'Details of your referral...',
		submit: 'Submit Referral',
		path: '/api/referandearn',
		success: 'Thank you for your help!',
		failure: 'Failed to send referral'
	}
};
