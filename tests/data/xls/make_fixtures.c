/* Writes the .xlsx sources of the .xls fixtures: formula cells with their
 * results, and the same data beside a chart and a chart sheet. */
#include <xlsxwriter.h>

/* Rows and columns count from zero, so (1, 1) is B2 and the data ends in row 4 of the sheet. */
static void fill(lxw_worksheet* ws) {
    worksheet_write_string(ws, 0, 0, "日付", NULL);
    worksheet_write_string(ws, 0, 1, "金額", NULL);
    worksheet_write_string(ws, 0, 2, "摘要", NULL);
    worksheet_write_string(ws, 1, 0, "2025/04/01", NULL);
    worksheet_write_number(ws, 1, 1, 1100, NULL);
    worksheet_write_string(ws, 1, 2, "文具", NULL);
    worksheet_write_string(ws, 2, 0, "2025/04/02", NULL);
    /* The library evaluates no formula: the last argument is stored as the cell's result, so it
       must be worked out by hand from B2, 1100 * 2 = 2200. */
    worksheet_write_formula_num(ws, 2, 1, "=B2*2", NULL, 2200);
    worksheet_write_formula_str(ws, 2, 2, "=C2&\"店\"", NULL, "文具店");
    worksheet_write_formula_num(ws, 2, 3, "=B2>1000", NULL, 1);
    worksheet_write_string(ws, 3, 0, "2025/04/03", NULL);
    /* 1100 + 2200 - 0.5 = 3299.5; changing B2 or B3 means changing this result too. */
    worksheet_write_formula_num(ws, 3, 1, "=SUM(B2:B3)-0.5", NULL, 3299.5);
    worksheet_write_formula_str(ws, 3, 2, "=\"\"", NULL, "");
}

int main(void) {
    lxw_workbook* wb = workbook_new("formulas.xlsx");
    fill(workbook_add_worksheet(wb, "明細"));
    /* Closing writes the file and frees the workbook, so wb can then take the second one. */
    if (workbook_close(wb) != LXW_NO_ERROR) return 1;

    wb = workbook_new("chart.xlsx");
    lxw_worksheet* ws = workbook_add_worksheet(wb, "明細");
    fill(ws);
    lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_COLUMN);
    chart_add_series(chart, NULL, "=明細!$B$2:$B$4");
    worksheet_insert_chart(ws, 5, 1, chart);
    /* Sheets keep the order they are added in, which puts the chart sheet between the two
       worksheets. */
    lxw_chartsheet* cs = workbook_add_chartsheet(wb, "グラフ");
    lxw_chart* chart2 = workbook_add_chart(wb, LXW_CHART_LINE);
    chart_add_series(chart2, NULL, "=明細!$B$2:$B$4");
    chartsheet_set_chart(cs, chart2);
    lxw_worksheet* ws2 = workbook_add_worksheet(wb, "二枚目");
    worksheet_write_string(ws2, 0, 0, "後のシート", NULL);
    worksheet_write_formula_num(ws2, 0, 1, "=明細!B2+1", NULL, 1101);
    return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}
