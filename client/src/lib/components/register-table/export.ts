/**
 * "CSV" and "PDF" of the table: the visible columns (by id) of the filtered rows, every page.
 * jsPDF is loaded only when a PDF is asked for, so it stays out of the first download.
 */
import type { Table } from '@tanstack/table-core';
import { displayValue } from '$lib/table/display';
import { toCsv } from '$lib/table/csv';

/** How long a saved file's object URL outlives the click that hands it to the browser. */
const OBJECT_URL_LIFETIME_MS = 10_000;

export function exportData<TData>(table: Table<TData>): { header: string[]; rows: unknown[][] } {
	const columns = table.getVisibleLeafColumns().filter((column) => column.accessorFn !== undefined);
	const rows = table.getFilteredRowModel().rows.map((row) =>
		columns.map((column) => {
			const own = column.columnDef.meta?.exportValue;
			return own ? own(row.original) : row.getValue(column.id);
		})
	);
	return { header: columns.map((column) => column.id), rows };
}

function save(blob: Blob, fileName: string): void {
	const url = URL.createObjectURL(blob);
	const link = document.createElement('a');
	link.href = url;
	link.download = fileName;
	link.style.display = 'none';
	document.body.appendChild(link);
	link.click();
	link.remove();
	setTimeout(() => URL.revokeObjectURL(url), OBJECT_URL_LIFETIME_MS);
}

export function exportCsv<TData>(table: Table<TData>): void {
	const { header, rows } = exportData(table);
	save(new Blob([toCsv(header, rows)], { type: 'text/csv;charset=utf-8' }), 'table-export.csv');
}

export async function exportPdf<TData>(table: Table<TData>): Promise<void> {
	const [{ jsPDF }, { autoTable }] = await Promise.all([import('jspdf'), import('jspdf-autotable')]);
	const { header, rows } = exportData(table);
	const doc = new jsPDF();
	autoTable(doc, {
		head: [header],
		body: rows.map((row) => row.map(displayValue)),
		theme: 'grid',
		styles: { fontSize: 10, cellPadding: 3 },
		headStyles: { fillColor: [51, 51, 51], textColor: [255, 255, 255], fontStyle: 'bold' },
		margin: { top: 25 }
	});
	save(doc.output('blob'), 'table-export.pdf');
}
