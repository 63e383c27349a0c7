/**
 * The sign-in page's quotation of the day: sayings about building and craft. Each portrait is
 * `/avatars/{avatar}.jpg`; the portraits are drawn for this table and shared between entries.
 */
export interface Quotation {
	text: string;
	author: string;
	avatar: string;
	/** An encyclopedia article about the author, when there is one. */
	wikipedia?: string;
}

const wiki = (article: string) => `https://en.wikipedia.org/wiki/${article}`;

export const QUOTATIONS: readonly Quotation[] = [
	{
		text: 'All these must be built with due reference to durability, convenience, and beauty.',
		author: 'Vitruvius',
		avatar: 'portrait-01',
		wikipedia: wiki('Vitruvius')
	},
	{
		text: 'Men become builders by building and lyre-players by playing the lyre.',
		author: 'Aristotle',
		avatar: 'portrait-02',
		wikipedia: wiki('Aristotle')
	},
	{
		text: 'The beginning is the most important part of the work.',
		author: 'Plato',
		avatar: 'portrait-03',
		wikipedia: wiki('Plato')
	},
	{
		text: 'Work is no disgrace: it is idleness which is a disgrace.',
		author: 'Hesiod',
		avatar: 'portrait-04',
		wikipedia: wiki('Hesiod')
	},
	{
		text: 'Life is short, the art long.',
		author: 'Hippocrates',
		avatar: 'portrait-05',
		wikipedia: wiki('Hippocrates')
	},
	{
		text: 'I have finished a monument more lasting than bronze.',
		author: 'Horace',
		avatar: 'portrait-06',
		wikipedia: wiki('Horace')
	},
	{
		text: 'No great thing is created suddenly.',
		author: 'Epictetus',
		avatar: 'portrait-07',
		wikipedia: wiki('Epictetus')
	},
	{
		text: 'Beauty is that reasoned harmony of all the parts within a body, so that nothing may be added, taken away, or altered, but for the worse.',
		author: 'Leon Battista Alberti',
		avatar: 'portrait-08',
		wikipedia: wiki('Leon_Battista_Alberti')
	},
	{
		text: 'Beauty will result from the form and correspondence of the whole, with respect to the several parts, of the parts with regard to each other, and of these again to the whole.',
		author: 'Andrea Palladio',
		avatar: 'portrait-09',
		wikipedia: wiki('Andrea_Palladio')
	},
	{
		text: 'The lyf so short, the craft so long to lerne.',
		author: 'Geoffrey Chaucer',
		avatar: 'portrait-10',
		wikipedia: wiki('Geoffrey_Chaucer')
	},
	{
		text: 'Well done is better than well said.',
		author: 'Benjamin Franklin',
		avatar: 'portrait-11',
		wikipedia: wiki('Benjamin_Franklin')
	},
	{
		text: 'I call architecture frozen music.',
		author: 'Johann Wolfgang von Goethe',
		avatar: 'portrait-12',
		wikipedia: wiki('Johann_Wolfgang_von_Goethe')
	},
	{
		text: 'The best is the enemy of the good.',
		author: 'Voltaire',
		avatar: 'portrait-13',
		wikipedia: wiki('Voltaire')
	},
	{
		text: 'If you have built castles in the air, your work need not be lost; that is where they should be. Now put the foundations under them.',
		author: 'Henry David Thoreau',
		avatar: 'portrait-14',
		wikipedia: wiki('Henry_David_Thoreau')
	},
	{
		text: 'Man is a tool-using animal. Without tools he is nothing, with tools he is all.',
		author: 'Thomas Carlyle',
		avatar: 'portrait-15',
		wikipedia: wiki('Thomas_Carlyle')
	},
	{
		text: 'Therefore, when we build, let us think that we build for ever.',
		author: 'John Ruskin',
		avatar: 'portrait-16',
		wikipedia: wiki('John_Ruskin')
	},
	{
		text: 'Architecture has been the great book of humanity, the principal expression of man in his different stages of development.',
		author: 'Victor Hugo',
		avatar: 'portrait-17',
		wikipedia: wiki('Victor_Hugo')
	},
	{
		text: 'There should be no features about a building which are not necessary for convenience, construction, or propriety.',
		author: 'Augustus Pugin',
		avatar: 'portrait-18',
		wikipedia: wiki('Augustus_Pugin')
	},
	{
		text: 'Have nothing in your houses that you do not know to be useful, or believe to be beautiful.',
		author: 'William Morris',
		avatar: 'portrait-19',
		wikipedia: wiki('William_Morris')
	},
	{
		text: 'The reward of a thing well done, is to have done it.',
		author: 'Ralph Waldo Emerson',
		avatar: 'portrait-20',
		wikipedia: wiki('Ralph_Waldo_Emerson')
	},
	{
		text: 'Form ever follows function.',
		author: 'Louis Sullivan',
		avatar: 'portrait-08',
		wikipedia: wiki('Louis_Sullivan')
	},
	{
		text: 'The physician can bury his mistakes, but the architect can only advise his clients to plant vines.',
		author: 'Frank Lloyd Wright',
		avatar: 'portrait-09',
		wikipedia: wiki('Frank_Lloyd_Wright')
	},
	{
		text: "Make no little plans. They have no magic to stir men's blood.",
		author: 'Daniel Burnham',
		avatar: 'portrait-11',
		wikipedia: wiki('Daniel_Burnham')
	},
	{
		text: 'A house is a machine for living in.',
		author: 'Le Corbusier',
		avatar: 'portrait-13',
		wikipedia: wiki('Le_Corbusier')
	},
	{
		text: 'Always design a thing by considering it in its next larger context: a chair in a room, a room in a house, a house in an environment, an environment in a city plan.',
		author: 'Eliel Saarinen',
		avatar: 'portrait-14',
		wikipedia: wiki('Eliel_Saarinen')
	},
	{
		text: "You say to a brick, 'What do you want, brick?' And brick says to you, 'I like an arch.'",
		author: 'Louis Kahn',
		avatar: 'portrait-17',
		wikipedia: wiki('Louis_Kahn')
	},
	{
		text: 'Blessed is he who has found his work; let him ask no other blessedness.',
		author: 'Thomas Carlyle',
		avatar: 'portrait-15',
		wikipedia: wiki('Thomas_Carlyle')
	},
	{
		text: 'Iron rusts from disuse; stagnant water loses its purity and in cold weather becomes frozen; even so does inaction sap the vigour of the mind.',
		author: 'Leonardo da Vinci',
		avatar: 'portrait-19',
		wikipedia: wiki('Leonardo_da_Vinci')
	},
	{
		text: 'Rome was not built in a day.',
		author: 'Medieval proverb',
		avatar: 'portrait-05'
	}
];

export const DAY_MS = 86_400_000;

/** The day's entry: it changes at midnight UTC and walks through the table in order. */
export function quotationIndex(nowMs: number, count = QUOTATIONS.length): number {
	const day = Math.floor(nowMs / DAY_MS);
	return ((day % count) + count) % count;
}

export function quotationOfTheDay(nowMs = Date.now()): Quotation {
	return QUOTATIONS[quotationIndex(nowMs)]!;
}

export function portraitUrl(quotation: Quotation): string {
	return `/avatars/${quotation.avatar}.jpg`;
}
